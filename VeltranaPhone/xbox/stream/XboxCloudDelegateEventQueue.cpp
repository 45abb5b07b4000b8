/*
 * Buffers closures from several threads in a vector and runs them in order on the main thread. A
 * head index marks how far the drain has read; entries that were run, replaced or evicted stay
 * behind as empty tombstones until compaction removes them. The policy functions decide what
 * enqueue does when the queue is full: merge, drop, evict or overflow. One mutex guards all the
 * state, and the helpers whose names end in Locked expect it to be held already.
 */
#include "VeltranaPhone/xbox/stream/XboxCloudDelegateEventQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace veltrana::xbox {

XboxCloudDelegateEventPolicy iceConnectionStateEventPolicy(int rawState)
{
    // new, checking, connected, completed and the stack's count value only describe progress, so
    // the latest one is all that matters; failures and closing must each be seen.
    switch (rawState) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 7:
        return XboxCloudDelegateEventPolicy::coalescing(XboxCloudDelegateEventPolicy::CoalescingKey::iceConnectionState);
    // Values 4, 5 and 6 land here, and so does a value the list does not know, so an unfamiliar
    // state is kept rather than merged.
    default:
        return XboxCloudDelegateEventPolicy::required();
    }
}

XboxCloudDelegateEventPolicy peerConnectionStateEventPolicy(int rawState)
{
    // Raw values 0 to 2 replace one another; a negative value, or one from 3 up, is queued as an
    // event of its own.
    if (rawState >= 0 && rawState <= 2)
        return XboxCloudDelegateEventPolicy::coalescing(XboxCloudDelegateEventPolicy::CoalescingKey::peerConnectionState);
    return XboxCloudDelegateEventPolicy::required();
}

std::optional<XboxCloudDelegateEventPolicy> iceGatheringStateEventPolicy(int rawState)
{
    if (rawState == 2)
        return XboxCloudDelegateEventPolicy::required();
    return std::nullopt;
}

XboxCloudDelegateEventPolicy dataChannelMessageEventPolicy(XboxCloudDataChannelKind kind)
{
    if (XboxCloudDelegateEventQueue::optionalMessageChannels().contains(kind))
        return XboxCloudDelegateEventPolicy::optional();
    return XboxCloudDelegateEventPolicy::required();
}

const std::set<XboxCloudDataChannelKind> &XboxCloudDelegateEventQueue::optionalMessageChannels()
{
    static const std::set<XboxCloudDataChannelKind> channels{
        XboxCloudDataChannelKind::chat, XboxCloudDataChannelKind::control, XboxCloudDataChannelKind::message};
    return channels;
}

std::shared_ptr<XboxCloudDelegateEventQueue> XboxCloudDelegateEventQueue::create(qint64 maximumPendingEvents,
                                                                                bool automaticallyDrains)
{
    // The constructor is private, so make_shared cannot reach it. Shared ownership from the start
    // is also what lets enqueue call shared_from_this.
    return std::shared_ptr<XboxCloudDelegateEventQueue>(
        new XboxCloudDelegateEventQueue(maximumPendingEvents, automaticallyDrains));
}

XboxCloudDelegateEventQueue::XboxCloudDelegateEventQueue(qint64 maximumPendingEvents, bool automaticallyDrains)
    : m_maximumPendingEvents(maximumPendingEvents), m_automaticallyDrains(automaticallyDrains)
{
    if (maximumPendingEvents < 1)
        qFatal("XboxCloudDelegateEventQueue needs room for at least one pending event");
}

XboxCloudDelegateEventQueue::EnqueueOutcome XboxCloudDelegateEventQueue::enqueue(XboxCloudDelegateEventPolicy policy,
                                                                                Operation overflowOperation,
                                                                                Operation operation)
{
    // An empty closure would read as a consumed entry; run nothing instead.
    if (!operation)
        operation = [] {};
    if (!overflowOperation)
        overflowOperation = [] {};
    EnqueueOutcome outcome = EnqueueOutcome::enqueued;
    // Whatever the queue lets go of is released after the lock: a closure's captures may have
    // destructors of their own.
    Operation released;
    bool scheduleDrain = false;
    {
        std::lock_guard lock(m_mutex);
        State &state = m_state;
        // After an overflow even required events are turned away, until a reset or a drain that
        // finds the queue empty clears the flag.
        if (state.isOverflowed) {
            ++state.droppedEventCount;
            released = std::move(operation);
            return EnqueueOutcome::dropped;
        }

        std::optional<qint64> pendingSameKey;
        if (policy.kind == XboxCloudDelegateEventPolicy::Kind::coalescing) {
            // A remembered index counts only if its entry has not been passed by the head and
            // still holds a closure; otherwise the event is handled as a new one.
            const auto found = state.coalescingIndexes.find(policy.key);
            if (found != state.coalescingIndexes.end() && found->second >= state.head
                && state.events[std::size_t(found->second)].operation)
                pendingSameKey = found->second;
        }

        // Tested before the capacity check, because a replacement leaves the live count unchanged
        // and so fits even in a full queue. With a maximum of 2 and [ice, required] pending, a new
        // ice event gives [empty, required, ice], still 2 live. The replaced event is not counted
        // as dropped.
        if (pendingSameKey) {
            // The replacement goes to the back, behind everything that arrived since the old one.
            released = std::move(state.events[std::size_t(*pendingSameKey)].operation);
            state.events[std::size_t(*pendingSameKey)].operation = nullptr;
            --state.liveCount;
            state.coalescingIndexes.erase(policy.key);
            appendLocked(policy, std::move(operation));
            outcome = EnqueueOutcome::coalesced;
        } else if (state.liveCount < m_maximumPendingEvents) {
            appendLocked(policy, std::move(operation));
        } else if (policy.kind == XboxCloudDelegateEventPolicy::Kind::optional) {
            ++state.droppedEventCount;
            released = std::move(operation);
            outcome = EnqueueOutcome::dropped;
        } else {
            // The queue is full and the new event is required, or coalescing with no pending entry
            // of its key. The oldest live entry that is not required makes room for it.
            std::optional<qint64> victim;
            for (qint64 index = state.head; index < qint64(state.events.size()); ++index) {
                const Event &event = state.events[std::size_t(index)];
                if (event.operation && event.policy.kind != XboxCloudDelegateEventPolicy::Kind::required) {
                    victim = index;
                    break;
                }
            }
            if (victim) {
                released = std::move(state.events[std::size_t(*victim)].operation);
                // Lowers the live count before the append raises it again, so the maximum still
                // holds.
                tombstoneLocked(*victim);
                ++state.droppedEventCount;
                appendLocked(policy, std::move(operation));
            } else {
                // The extra one is the arriving event. With a maximum of 3 and three required
                // events pending, a fourth adds 4 to the count and leaves the overflow operation
                // as the single live entry.
                state.droppedEventCount += state.liveCount + 1;
                released = std::move(operation);
                // The backlog's closures are released here, under the lock, like a reset's; they
                // only hold the transport weakly.
                emptyLocked();
                state.isOverflowed = true;
                appendLocked(XboxCloudDelegateEventPolicy::required(), std::move(overflowOperation));
                outcome = EnqueueOutcome::overflowed;
            }
        }

        compactLocked();

        // One posted drain serves all events that arrive before it runs dry, so the flag keeps a
        // burst from posting one call per event.
        if (outcome != EnqueueOutcome::dropped && m_automaticallyDrains && !state.isDrainScheduled) {
            state.isDrainScheduled = true;
            scheduleDrain = true;
        }
    }

    if (scheduleDrain) {
        if (QCoreApplication *app = QCoreApplication::instance()) {
            // Posted after the lock is released and always queued, so a caller on the main thread
            // also gets its outcome before the drain starts.
            QMetaObject::invokeMethod(
                app, [queue = shared_from_this()] { queue->drainPendingEvents(); }, Qt::QueuedConnection);
        }
    }
    return outcome;
}

// Leaves the dropped count and the scheduled flag alone: a drain already posted still runs, and
// handles whatever was enqueued after the reset.
void XboxCloudDelegateEventQueue::reset()
{
    std::vector<Event> discarded;
    {
        std::lock_guard lock(m_mutex);
        discarded.swap(m_state.events);
        // The swap has emptied the vector, but the head, live count and key index still describe
        // the old entries.
        emptyLocked();
        m_state.isOverflowed = false;
        // Keep the storage for reuse; the closures go once the lock is released.
        m_state.events.reserve(discarded.capacity());
    }
}

// The lock is let go around each operation, so an operation may itself call enqueue or reset; what
// it adds is picked up by this same loop.
void XboxCloudDelegateEventQueue::drainPendingEvents()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        std::optional<Operation> operation = nextEventLocked();
        if (!operation) {
            // Cleared under the same lock that found the queue empty. A concurrent enqueue
            // therefore either gets its event in before that check, or sees the flag down and
            // posts a new drain. The overflow flag falls here too, after the overflow operation
            // has run.
            m_state.isDrainScheduled = false;
            m_state.isOverflowed = false;
            return;
        }
        lock.unlock();
        if (*operation)
            (*operation)();
        // Destroys the closure while unlocked, since destructors of its captures might call back
        // into the queue and the mutex is not recursive.
        operation.reset();
        lock.lock();
    }
}

qint64 XboxCloudDelegateEventQueue::droppedEventCount() const
{
    std::lock_guard lock(m_mutex);
    return m_state.droppedEventCount;
}

qint64 XboxCloudDelegateEventQueue::pendingEventCount() const
{
    std::lock_guard lock(m_mutex);
    return m_state.liveCount;
}

bool XboxCloudDelegateEventQueue::isOverflowed() const
{
    std::lock_guard lock(m_mutex);
    return m_state.isOverflowed;
}

qint64 XboxCloudDelegateEventQueue::storedEntryCount() const
{
    std::lock_guard lock(m_mutex);
    return qint64(m_state.events.size());
}

void XboxCloudDelegateEventQueue::appendLocked(XboxCloudDelegateEventPolicy policy, Operation operation)
{
    m_state.events.push_back(Event{policy, std::move(operation)});
    ++m_state.liveCount;
    // The index points at the newest entry of the key, which is the one a later event replaces.
    if (policy.kind == XboxCloudDelegateEventPolicy::Kind::coalescing)
        m_state.coalescingIndexes[policy.key] = qint64(m_state.events.size()) - 1;
}

void XboxCloudDelegateEventQueue::tombstoneLocked(qint64 index)
{
    Event &event = m_state.events[std::size_t(index)];
    event.operation = nullptr;
    --m_state.liveCount;
    if (event.policy.kind == XboxCloudDelegateEventPolicy::Kind::coalescing) {
        const auto found = m_state.coalescingIndexes.find(event.policy.key);
        // Erases the key only if it still points at this entry; a newer entry with the same key
        // keeps its index.
        if (found != m_state.coalescingIndexes.end() && found->second == index)
            m_state.coalescingIndexes.erase(found);
    }
}

void XboxCloudDelegateEventQueue::emptyLocked()
{
    m_state.events.clear();
    m_state.head = 0;
    m_state.liveCount = 0;
    m_state.coalescingIndexes.clear();
}

void XboxCloudDelegateEventQueue::compactLocked()
{
    State &state = m_state;
    const qint64 tail = qint64(state.events.size()) - state.head;
    // Waits until enough has piled up, so that the cost of moving entries is spread over many
    // events. With a maximum of 4, it acts once the head reaches 4 or more than 8 entries lie from
    // the head on, which leaves at most 3 + 8 = 11 stored after a call.
    if (state.head < m_maximumPendingEvents && tail <= 2 * m_maximumPendingEvents)
        return;
    // Tombstones behind the head go too: a stalled main thread under a stream of coalesced state
    // changes would otherwise grow the storage by one dead entry per callback, and every later
    // enqueue would pay for walking them.
    std::size_t kept = 0;
    for (std::size_t index = std::size_t(state.head); index < state.events.size(); ++index) {
        if (!state.events[index].operation)
            continue;
        // Kept never runs ahead of index, so a move cannot overwrite an entry not yet read. With
        // the head at 2, [empty, empty, A, empty, B] becomes [A, B].
        if (kept != index)
            state.events[kept] = std::move(state.events[index]);
        ++kept;
    }
    state.events.resize(kept);
    state.head = 0;
    // The surviving entries have moved, so the old indexes are void and the map is rebuilt from
    // the new positions.
    state.coalescingIndexes.clear();
    for (std::size_t index = 0; index < state.events.size(); ++index) {
        const Event &event = state.events[index];
        if (event.policy.kind == XboxCloudDelegateEventPolicy::Kind::coalescing)
            state.coalescingIndexes[event.policy.key] = qint64(index);
    }
}

std::optional<XboxCloudDelegateEventQueue::Operation> XboxCloudDelegateEventQueue::nextEventLocked()
{
    State &state = m_state;
    while (state.head < qint64(state.events.size())) {
        const qint64 index = state.head++;
        Event &event = state.events[std::size_t(index)];
        if (!event.operation)
            continue;
        // Taken out before compaction, which may move or destroy the entry that event refers to.
        // The tombstone call then clears the moved-from closure and corrects the live count and
        // key index.
        Operation operation = std::move(event.operation);
        tombstoneLocked(index);
        compactLocked();
        return operation;
    }
    // Nothing but tombstones was left, so the storage starts again from index 0.
    emptyLocked();
    return std::nullopt;
}

} // namespace veltrana::xbox
