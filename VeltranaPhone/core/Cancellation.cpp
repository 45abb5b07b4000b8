/*
 * A source and its tokens share one state: a flag and a callback list guarded by a mutex. A
 * registration refers to that state weakly, by id, and removes its callback when reset or
 * destroyed. Callbacks run on the thread that calls cancel(), or at once inside onCancel when the
 * state is already cancelled.
 */
#include "VeltranaPhone/core/Cancellation.h"

#include "VeltranaPhone/core/Errors.h"

#include <mutex>
#include <utility>
#include <vector>

namespace veltrana {

namespace detail {

struct CancellationState
{
    std::mutex mutex;
    bool cancelled = false;
    // Ids start at 1, so the 0 of an emptied registration matches no entry.
    quint64 nextId = 1;
    std::vector<std::pair<quint64, std::function<void()>>> callbacks;
};

} // namespace detail

CancellationRegistration &CancellationRegistration::operator=(CancellationRegistration &&other) noexcept
{
    if (this != &other) {
        // Removes the callback held so far; otherwise its entry would stay listed with no
        // registration left to remove it.
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

CancellationRegistration::~CancellationRegistration()
{
    reset();
}

void CancellationRegistration::reset()
{
    if (auto state = m_state.lock()) {
        std::lock_guard lock(state->mutex);
        // Finds nothing once cancel() has taken the list, so a reset does not hold back callbacks
        // already taken.
        std::erase_if(state->callbacks, [id = m_id](const auto &entry) { return entry.first == id; });
    }
    m_state.reset();
    m_id = 0;
}

bool CancellationToken::isCancelled() const noexcept
{
    if (!m_state)
        return false;
    std::lock_guard lock(m_state->mutex);
    return m_state->cancelled;
}

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancellationError();
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> callback) const
{
    // Without a state nothing can ever cancel this token, so the callback is dropped unrun.
    if (!m_state)
        return {};
    {
        std::lock_guard lock(m_state->mutex);
        // Flag check and insertion share one lock, so a concurrent cancel() either finds the
        // callback listed or has already set the flag seen here.
        if (!m_state->cancelled) {
            const quint64 id = m_state->nextId++;
            m_state->callbacks.emplace_back(id, std::move(callback));
            return CancellationRegistration(m_state, id);
        }
    }
    callback();
    return {};
}

CancellationSource::CancellationSource() : m_state(std::make_shared<detail::CancellationState>()) {}

bool CancellationSource::isCancelled() const noexcept
{
    return CancellationToken(m_state).isCancelled();
}

void CancellationSource::cancel()
{
    std::vector<std::pair<quint64, std::function<void()>>> callbacks;
    {
        std::lock_guard lock(m_state->mutex);
        // A repeated cancel stops here, so callbacks run at most once.
        if (m_state->cancelled)
            return;
        m_state->cancelled = true;
        callbacks.swap(m_state->callbacks);
    }
    // Outside the lock: a callback may register or reset registrations of its own.
    for (auto &[id, callback] : callbacks)
        callback();
}

} // namespace veltrana
