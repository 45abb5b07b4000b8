#pragma once

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/Errors.h"

#include <qcoro/qcorotask.h>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace veltrana {

// Child tasks that run at the same time and whose results the owner takes one by one as they
// finish. Each child gets a token that fires when the group's parent token fires, when the owner
// calls cancelAll, or when the group is destroyed, so no child outlives the work it belongs to.
// Main thread (children run concurrently at their awaits).
template <typename T>
class TaskGroup
{
    static_assert(!std::is_void_v<T>, "a group hands back one value per child");

    struct State
    {
        CancellationSource cancellation;
        std::deque<std::variant<T, std::exception_ptr>> finished;
        int running = 0;
        std::optional<AsyncResult<void>> arrival;

        void deliver(std::variant<T, std::exception_ptr> outcome)
        {
            --running;
            finished.push_back(std::move(outcome));
            if (arrival) {
                auto signal = std::move(*arrival);
                arrival.reset();
                signal.setValue();
            }
        }
    };

public:
    using Child = std::function<QCoro::Task<T>(CancellationToken)>;

    explicit TaskGroup(CancellationToken parent = {}) : m_state(std::make_shared<State>()), m_parent(parent)
    {
        std::weak_ptr<State> weak = m_state;
        m_parentRegistration = parent.onCancel([weak] {
            if (auto state = weak.lock())
                state->cancellation.cancel();
        });
    }
    TaskGroup(const TaskGroup &) = delete;
    TaskGroup &operator=(const TaskGroup &) = delete;
    ~TaskGroup() { cancelAll(); }

    void add(Child child)
    {
        ++m_state->running;
        drive(m_state, std::move(child));
    }

    void cancelAll() { m_state->cancellation.cancel(); }
    [[nodiscard]] int runningCount() const { return m_state->running; }

    // The next child's value in completion order, or none once every child has been taken. A
    // child's error is rethrown here and cancels the children still running; the parent token
    // firing while waiting ends the wait with CancellationError.
    QCoro::Task<std::optional<T>> next()
    {
        auto state = m_state;
        while (state->finished.empty()) {
            if (state->running == 0)
                co_return std::nullopt;
            state->arrival.emplace();
            co_await state->arrival->wait(m_parent);
        }
        auto outcome = std::move(state->finished.front());
        state->finished.pop_front();
        if (auto *error = std::get_if<std::exception_ptr>(&outcome)) {
            state->cancellation.cancel();
            std::rethrow_exception(*error);
        }
        co_return std::move(std::get<T>(outcome));
    }

private:
    static QCoro::Task<> drive(std::shared_ptr<State> state, Child child)
    {
        std::variant<T, std::exception_ptr> outcome{std::exception_ptr()};
        try {
            outcome.template emplace<T>(co_await child(state->cancellation.token()));
        } catch (...) {
            outcome = std::current_exception();
        }
        state->deliver(std::move(outcome));
    }

    std::shared_ptr<State> m_state;
    CancellationToken m_parent;
    CancellationRegistration m_parentRegistration;
};

// Lets other work queued on this thread's event loop run before the caller goes on.
QCoro::Task<void> yieldToEventLoop();

} // namespace veltrana
