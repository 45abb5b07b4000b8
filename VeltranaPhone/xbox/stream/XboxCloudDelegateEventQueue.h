#pragma once

#include "VeltranaPhone/xbox/session/XboxCloudDataChannelTable.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace veltrana::xbox {

// How a WebRTC delegate event may be treated while the main thread is behind: state events of one
// kind replace each other, optional ones give way first, required ones are never dropped alone.
struct XboxCloudDelegateEventPolicy
{
    enum class Kind : quint8 { coalescing, required, optional };
    enum class CoalescingKey : quint8 { iceConnectionState, peerConnectionState };

    Kind kind = Kind::required;
    // Meaningful for `coalescing` only.
    CoalescingKey key = CoalescingKey::iceConnectionState;

    [[nodiscard]] static XboxCloudDelegateEventPolicy coalescing(CoalescingKey key) { return {Kind::coalescing, key}; }
    [[nodiscard]] static XboxCloudDelegateEventPolicy required() { return {Kind::required, {}}; }
    [[nodiscard]] static XboxCloudDelegateEventPolicy optional() { return {Kind::optional, {}}; }

    friend bool operator==(const XboxCloudDelegateEventPolicy &a, const XboxCloudDelegateEventPolicy &b)
    {
        return a.kind == b.kind && (a.kind != Kind::coalescing || a.key == b.key);
    }
};

// The policy of each delegate event the transport forwards, by the stack's raw state values.
[[nodiscard]] XboxCloudDelegateEventPolicy iceConnectionStateEventPolicy(int rawState);
[[nodiscard]] XboxCloudDelegateEventPolicy peerConnectionStateEventPolicy(int rawState);
// Only the end of gathering matters to the transport; other gathering states are not forwarded.
[[nodiscard]] std::optional<XboxCloudDelegateEventPolicy> iceGatheringStateEventPolicy(int rawState);
[[nodiscard]] XboxCloudDelegateEventPolicy dataChannelMessageEventPolicy(XboxCloudDataChannelKind kind);

// Carries WebRTC delegate events from the stack's threads to the main thread, in order, without
// letting a stalled main thread grow the backlog past `maximumPendingEvents` live events. When the
// backlog is nothing but required events and one more arrives, the backlog is given up and the
// caller's overflow operation runs instead (the transport fails the stream there). Enqueue and
// reset from any thread; operations run on the main thread only, one at a time, never under the
// lock.
class XboxCloudDelegateEventQueue : public std::enable_shared_from_this<XboxCloudDelegateEventQueue>
{
public:
    enum class EnqueueOutcome { enqueued, coalesced, dropped, overflowed };
    using Operation = std::function<void()>;

    // A maximum below 1 is a programming error and stops the program. Shared, because a scheduled
    // drain keeps the queue alive until it has run.
    [[nodiscard]] static std::shared_ptr<XboxCloudDelegateEventQueue> create(qint64 maximumPendingEvents,
                                                                             bool automaticallyDrains);

    XboxCloudDelegateEventQueue(const XboxCloudDelegateEventQueue &) = delete;
    XboxCloudDelegateEventQueue &operator=(const XboxCloudDelegateEventQueue &) = delete;

    EnqueueOutcome enqueue(XboxCloudDelegateEventPolicy policy, Operation overflowOperation, Operation operation);
    // Forgets every pending event without running it and leaves the overflowed state.
    void reset();
    // Main thread. Runs pending events until none is left; started by `enqueue` when the queue
    // drains automatically.
    void drainPendingEvents();

    // Diagnostics: events discarded since construction (dropped, evicted, lost to an overflow).
    [[nodiscard]] qint64 droppedEventCount() const;
    [[nodiscard]] qint64 pendingEventCount() const;
    [[nodiscard]] bool isOverflowed() const;
    // Entries held in storage, consumed ones included; bounded by compaction.
    [[nodiscard]] qint64 storedEntryCount() const;

    // Channels whose inbound messages may be dropped under pressure.
    [[nodiscard]] static const std::set<XboxCloudDataChannelKind> &optionalMessageChannels();

private:
    XboxCloudDelegateEventQueue(qint64 maximumPendingEvents, bool automaticallyDrains);

    struct Event
    {
        XboxCloudDelegateEventPolicy policy;
        Operation operation; // empty once consumed, replaced or evicted
    };

    struct State
    {
        std::vector<Event> events;
        qint64 head = 0;
        qint64 liveCount = 0;
        std::unordered_map<XboxCloudDelegateEventPolicy::CoalescingKey, qint64> coalescingIndexes;
        bool isDrainScheduled = false;
        bool isOverflowed = false;
        qint64 droppedEventCount = 0;
    };

    void appendLocked(XboxCloudDelegateEventPolicy policy, Operation operation);
    void tombstoneLocked(qint64 index);
    void emptyLocked();
    void compactLocked();
    std::optional<Operation> nextEventLocked();

    mutable std::mutex m_mutex;
    State m_state;
    const qint64 m_maximumPendingEvents;
    const bool m_automaticallyDrains;
};

} // namespace veltrana::xbox
