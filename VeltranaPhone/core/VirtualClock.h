#pragma once

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/TimeSource.h"

#include <QDateTime>

#include <chrono>
#include <map>

namespace veltrana {

// A clock that only moves when told to. Sleepers wake inside `advance`, in deadline order, each
// seeing `now()` equal to its own deadline, so a poll loop of an hour runs in microseconds and
// always in the same order. For tests and tools; main-thread only.
class VirtualClock
{
public:
    explicit VirtualClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));

    [[nodiscard]] QDateTime now() const { return m_now; }

    QCoro::Task<void> sleep(std::chrono::milliseconds duration, CancellationToken token = {});

    // Moves time forward, waking every sleeper whose deadline is reached (including sleepers that
    // those wake-ups start, if they fall inside the step).
    void advance(std::chrono::milliseconds step);

    // Advances straight to the next sleeper's deadline and wakes it; false when nobody sleeps.
    bool advanceToNextDeadline();

    [[nodiscard]] std::size_t sleeperCount() const { return m_sleepers.size(); }
    [[nodiscard]] std::optional<QDateTime> nextDeadline() const;

    // now/sleep bound to this clock; uuid counts up (00000000-0000-0000-0000-000000000001, ...).
    [[nodiscard]] TimeSource timeSource();

private:
    struct Key
    {
        qint64 deadlineMs;
        quint64 sequence; // keeps equal deadlines in the order they were set
        auto operator<=>(const Key &) const = default;
    };

    void wake(std::map<Key, AsyncResult<void>>::iterator it);

    QDateTime m_now;
    quint64 m_sequence = 0;
    quint64 m_uuidCounter = 0;
    std::map<Key, AsyncResult<void>> m_sleepers;
};

} // namespace veltrana
