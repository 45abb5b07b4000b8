#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/Errors.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace veltrana {

// A value that arrives once and that any number of coroutines may await: the meeting point between
// callback-style code (a reply's finished signal, a timer) and coroutines, and the base of
// single-flight work. Awaiters resume synchronously, in the order they began waiting, on the thread
// that sets the value; a waiter whose own token is cancelled leaves early with CancellationError,
// resumed through its own thread's event loop. Not thread-safe: set and await on one thread.
template <typename T>
class AsyncResult
{
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct Waiter
    {
        std::coroutine_handle<> handle;
        bool resumed = false;
        bool cancelled = false;
        CancellationRegistration registration;
    };

    struct State
    {
        std::optional<Stored> value;
        std::exception_ptr error;
        std::vector<std::shared_ptr<Waiter>> waiters;

        [[nodiscard]] bool done() const { return value.has_value() || error != nullptr; }

        void resumeAll()
        {
            auto waiters = std::move(this->waiters);
            this->waiters.clear();
            for (auto &waiter : waiters) {
                if (waiter->resumed)
                    continue;
                waiter->resumed = true;
                waiter->registration.reset();
                waiter->handle.resume();
            }
        }
    };

public:
    // Awaiters get a real constructor: g++ 12 mis-compiles aggregate-initialised awaiters.
    class Awaiter
    {
    public:
        Awaiter(std::shared_ptr<State> state, CancellationToken token)
            : m_state(std::move(state)), m_token(std::move(token))
        {
        }

        [[nodiscard]] bool await_ready() const noexcept
        {
            return m_state->done() || m_token.isCancelled();
        }

        void await_suspend(std::coroutine_handle<> handle)
        {
            m_waiter = std::make_shared<Waiter>();
            m_waiter->handle = handle;
            m_state->waiters.push_back(m_waiter);
            if (!m_token.canBeCancelled())
                return;
            // The context object lives on this thread, so a cancel from anywhere resumes us here.
            m_context = std::make_unique<QObject>();
            QPointer<QObject> context = m_context.get();
            std::weak_ptr<Waiter> weak = m_waiter;
            m_waiter->registration = m_token.onCancel([context, weak] {
                if (!context)
                    return;
                QMetaObject::invokeMethod(
                    context.data(),
                    [weak] {
                        auto waiter = weak.lock();
                        if (!waiter || waiter->resumed)
                            return;
                        waiter->resumed = true;
                        waiter->cancelled = true;
                        waiter->handle.resume();
                    },
                    Qt::QueuedConnection);
            });
        }

        T await_resume()
        {
            if (m_waiter && m_waiter->cancelled) {
                std::erase(m_state->waiters, m_waiter);
                throw CancellationError();
            }
            if (!m_state->done())
                throw CancellationError(); // cancelled before it ever suspended
            if (m_state->error)
                std::rethrow_exception(m_state->error);
            if constexpr (!std::is_void_v<T>)
                return *m_state->value;
        }

    private:
        std::shared_ptr<State> m_state;
        CancellationToken m_token;
        std::shared_ptr<Waiter> m_waiter;
        std::unique_ptr<QObject> m_context;
    };

    AsyncResult() : m_state(std::make_shared<State>()) {}

    [[nodiscard]] bool isDone() const { return m_state->done(); }
    [[nodiscard]] bool hasError() const { return m_state->error != nullptr; }

    // The first outcome wins; later ones are ignored, so racing completions need no guard.
    template <typename U = T>
        requires(!std::is_void_v<U>)
    bool setValue(U value)
    {
        if (m_state->done())
            return false;
        m_state->value.emplace(std::move(value));
        resumeWaiters();
        return true;
    }

    template <typename U = T>
        requires std::is_void_v<U>
    bool setValue()
    {
        if (m_state->done())
            return false;
        m_state->value.emplace();
        resumeWaiters();
        return true;
    }

    bool setException(std::exception_ptr error)
    {
        if (m_state->done() || !error)
            return false;
        m_state->error = std::move(error);
        resumeWaiters();
        return true;
    }

    // Awaiting yields a copy of the value (every waiter gets one) or rethrows the error.
    [[nodiscard]] Awaiter wait(CancellationToken token = {}) const { return Awaiter(m_state, std::move(token)); }
    [[nodiscard]] Awaiter operator co_await() const { return wait(); }

private:
    void resumeWaiters()
    {
        // Keep the state alive while waiters run: one of them may drop the last AsyncResult.
        auto keep = m_state;
        keep->resumeAll();
    }

    std::shared_ptr<State> m_state;
};

} // namespace veltrana
