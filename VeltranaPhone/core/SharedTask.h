#pragma once

#include "VeltranaPhone/core/AsyncResult.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace veltrana {

// One running piece of work that many callers await; each gets the same value or the same error.
// The work starts when the SharedTask is made and runs to its end even if every waiter leaves.
template <typename T>
class SharedTask
{
public:
    SharedTask() = default;
    explicit SharedTask(QCoro::Task<T> task) : m_result(AsyncResult<T>()) { drive(*m_result, std::move(task)); }

    [[nodiscard]] bool isValid() const { return m_result.has_value(); }
    [[nodiscard]] bool isDone() const { return m_result && m_result->isDone(); }

    // A waiter's token only ends its own wait, never the shared work.
    [[nodiscard]] auto wait(CancellationToken token = {}) const { return m_result->wait(std::move(token)); }
    [[nodiscard]] auto operator co_await() const { return wait(); }

private:
    static QCoro::Task<> drive(AsyncResult<T> result, QCoro::Task<T> task)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                result.setValue();
            } else {
                result.setValue(co_await task);
            }
        } catch (...) {
            result.setException(std::current_exception());
        }
    }

    std::optional<AsyncResult<T>> m_result;
};

// Single flight: while one run is in progress, later callers join it instead of starting another.
// Once it has ended, the next call starts afresh.
template <typename T>
class SingleFlight
{
public:
    [[nodiscard]] bool isRunning() const { return m_current.isValid() && !m_current.isDone(); }

    // `start` is called only when no run is in progress. The run owns `start`: a coroutine
    // lambda's captures live in the lambda object, so it must outlive the caller that gives up.
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> start, CancellationToken token = {})
    {
        if (!isRunning())
            m_current = SharedTask<T>(owning(std::move(start)));
        // Copy before suspending: this object may be gone by the time the run ends.
        const SharedTask<T> current = m_current;
        if constexpr (std::is_void_v<T>)
            co_await current.wait(std::move(token));
        else
            co_return co_await current.wait(std::move(token));
    }

    // The run in progress, if any, so a caller can await it without starting one.
    [[nodiscard]] std::optional<SharedTask<T>> current() const
    {
        if (isRunning())
            return m_current;
        return std::nullopt;
    }

private:
    static QCoro::Task<T> owning(std::function<QCoro::Task<T>()> start)
    {
        if constexpr (std::is_void_v<T>)
            co_await start();
        else
            co_return co_await start();
    }

    SharedTask<T> m_current;
};

} // namespace veltrana
