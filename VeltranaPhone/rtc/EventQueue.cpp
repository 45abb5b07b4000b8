#include "VeltranaPhone/rtc/EventQueue.h"

#include <QMetaObject>

namespace veltrana::rtc {

EventQueue::EventQueue() : m_state(std::make_shared<State>()), m_context(std::make_unique<QObject>())
{
    m_state->context = m_context.get();
}

EventQueue::~EventQueue()
{
    close();
    // An owner may drop the queue from inside one of its own events; the context is then still
    // delivering, so it goes once that delivery returns.
    if (m_state->draining)
        m_context.release()->deleteLater();
}

void EventQueue::post(std::function<void()> work)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->closed)
        return;
    m_state->pending.push_back(std::move(work));
    if (m_state->scheduled)
        return;
    m_state->scheduled = true;
    // Posting under the lock: close() cannot delete the context between the check and the post.
    std::weak_ptr<State> weak = m_state;
    QMetaObject::invokeMethod(
        m_state->context,
        [weak] {
            if (auto state = weak.lock())
                drain(state);
        },
        Qt::QueuedConnection);
}

void EventQueue::drain(const std::shared_ptr<State> &state)
{
    state->draining = true;
    struct Reset
    {
        State *state;
        ~Reset() { state->draining = false; }
    } reset{state.get()};
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(state->mutex);
            if (state->closed || state->pending.empty()) {
                state->scheduled = false;
                return;
            }
            work = std::move(state->pending.front());
            state->pending.pop_front();
        }
        work();
    }
}

void EventQueue::close()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->closed = true;
        dropped.swap(m_state->pending);
    }
}

bool EventQueue::isClosed() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->closed;
}

} // namespace veltrana::rtc
