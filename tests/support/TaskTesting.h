#pragma once

#include "tests/support/EventWaiting.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace veltrana::testing {

// Starts a task without waiting for it, keeping its outcome for later inspection; for tests that
// interleave a running task with clock steps or cancellations.
template <typename T>
class Started
{
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

public:
    explicit Started(QCoro::Task<T> task) : m_state(std::make_shared<State>())
    {
        drive(m_state, std::move(task));
    }

    [[nodiscard]] bool isDone() const { return m_state->done; }
    [[nodiscard]] bool failed() const { return m_state->error != nullptr; }
    [[nodiscard]] const Stored &value() const
    {
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        if (!m_state->done)
            throw std::logic_error("task still running");
        return *m_state->value;
    }
    [[nodiscard]] Stored take()
    {
        rethrow();
        if (!m_state->done)
            throw std::logic_error("task still running");
        return std::move(*m_state->value);
    }
    // Rethrows the task's error so EXPECT_THROW can check its type.
    void rethrow() const
    {
        if (m_state->error)
            std::rethrow_exception(m_state->error);
    }

private:
    struct State
    {
        bool done = false;
        std::optional<Stored> value;
        std::exception_ptr error;
    };

    static QCoro::Task<> drive(std::shared_ptr<State> state, QCoro::Task<T> task)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                state->value.emplace();
            } else {
                state->value.emplace(co_await task);
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
    }

    std::shared_ptr<State> m_state;
};

// Runs the event loop until `task` ends and returns its value or rethrows its exception.
// QCoro::waitFor hangs when the awaited task throws; this does not, and it gives up after
// `timeout` so a broken test fails instead of stalling CI.
template <typename T>
T runSync(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    Started<T> started(std::move(task));
    if (!processEventsUntil([&started] { return started.isDone(); }, timeout))
        throw std::runtime_error("task did not finish in time");
    started.rethrow();
    if constexpr (!std::is_void_v<T>)
        return started.take();
}

// Lets posted work run (queued cancellations, deferred deletes) without waiting for anything.
inline void drainEvents(int rounds = 3)
{
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

} // namespace veltrana::testing
