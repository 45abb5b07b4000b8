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

    // A sleep on a clock that keeps counting while the machine is suspended (CLOCK_BOOTTIME).
    QCoro::Task<void> sleep(std::chrono::milliseconds duration, CancellationToken token = {});
    // A sleep on a clock that stops while the machine is suspended (CLOCK_MONOTONIC, which
    // QTimer uses): a suspend pushes its end out by the time spent asleep.
    QCoro::Task<void> monotonicSleep(std::chrono::milliseconds duration, CancellationToken token = {});

    // Moves time forward, waking every sleeper whose deadline is reached (including sleepers that
    // those wake-ups start, if they fall inside the step).
    void advance(std::chrono::milliseconds step);

    // Advances straight to the next sleeper's deadline and wakes it; false when nobody sleeps.
    bool advanceToNextDeadline();

    // The machine sleeps for `duration` and resumes: time moves on by it, monotonic sleepers'
    // ends move out by it, and every other sleeper whose deadline passed meanwhile wakes at the
    // moment of the resume, since nothing runs while the machine sleeps.
    void suspend(std::chrono::milliseconds duration);

    [[nodiscard]] std::size_t sleeperCount() const { return m_sleepers.size(); }
    [[nodiscard]] std::optional<QDateTime> nextDeadline() const;

    // now/sleep bound to this clock; uuid counts up (00000000-0000-0000-0000-000000000001, ...).
    [[nodiscard]] TimeSource timeSource();
    // The same with monotonicSleep: how TimeSource::system() behaves across a suspend.
    [[nodiscard]] TimeSource monotonicTimeSource();

private:
    struct Key
    {
        qint64 deadlineMs;
        quint64 sequence; // keeps equal deadlines in the order they were set
        auto operator<=>(const Key &) const = default;
    };

    struct Sleeper
    {
        AsyncResult<void> woken;
        bool countsSuspend = true;
    };
    using Sleepers = std::map<Key, Sleeper>;

    QCoro::Task<void> sleepOn(std::chrono::milliseconds duration, bool countsSuspend, CancellationToken token);
    // Wakes the sleeper; time moves to its deadline unless that lies behind (after a suspend).
    void wake(Sleepers::iterator it);
    [[nodiscard]] TimeSource timeSource(bool countsSuspend);

    QDateTime m_now;
    quint64 m_sequence = 0;
    quint64 m_uuidCounter = 0;
    Sleepers m_sleepers;
};

} // namespace veltrana
