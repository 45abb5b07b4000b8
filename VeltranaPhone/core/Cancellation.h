#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

namespace veltrana {

namespace detail {
struct CancellationState;
}

class CancellationToken;

// Keeps a cancellation callback registered for as long as it lives; destroying it (or calling
// `reset`) unregisters the callback, so an operation that finished never hears of a late cancel.
class CancellationRegistration
{
public:
    CancellationRegistration() = default;
    CancellationRegistration(CancellationRegistration &&) noexcept = default;
    CancellationRegistration &operator=(CancellationRegistration &&) noexcept;
    CancellationRegistration(const CancellationRegistration &) = delete;
    CancellationRegistration &operator=(const CancellationRegistration &) = delete;
    ~CancellationRegistration();

    void reset();

private:
    friend class CancellationToken;
    CancellationRegistration(std::weak_ptr<detail::CancellationState> state, quint64 id)
        : m_state(std::move(state)), m_id(id)
    {
    }

    std::weak_ptr<detail::CancellationState> m_state;
    quint64 m_id = 0;
};

// The observing side of a cancellation. A default-constructed token can never be cancelled, so
// "no token" needs no special case anywhere. Tokens are cheap to copy and thread-safe.
class CancellationToken
{
public:
    CancellationToken() = default;

    [[nodiscard]] bool isCancelled() const noexcept;
    [[nodiscard]] bool canBeCancelled() const noexcept { return m_state != nullptr; }

    // Throws CancellationError when cancelled; for loops that check between steps.
    void throwIfCancelled() const;

    // Runs `callback` once when the token is cancelled: at once (on this thread) if it already is,
    // otherwise on the thread that calls cancel(). Callbacks must not block; anything that resumes
    // a coroutine should post to that coroutine's thread.
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> callback) const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state)
        : m_state(std::move(state))
    {
    }

    std::shared_ptr<detail::CancellationState> m_state;
};

// The owning side: whoever may stop the work holds the source and hands out its token.
class CancellationSource
{
public:
    CancellationSource();

    [[nodiscard]] CancellationToken token() const { return CancellationToken(m_state); }
    [[nodiscard]] bool isCancelled() const noexcept;

    // Idempotent; the callbacks run once, in registration order.
    void cancel();

private:
    std::shared_ptr<detail::CancellationState> m_state;
};

} // namespace veltrana
