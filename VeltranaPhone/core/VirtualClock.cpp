/*
 * Simulates time with a map of sleepers ordered by deadline, then by sequence. sleepOn adds an
 * entry and waits on it; advance, advanceToNextDeadline and suspend move the clock and pass due
 * entries to wake, which removes each one before completing it. No real timer is involved, so a
 * sleep stays pending until one of these calls reaches it or its token fires.
 */
#include "VeltranaPhone/core/VirtualClock.h"

namespace veltrana {

VirtualClock::VirtualClock(QDateTime start) : m_now(std::move(start)) {}

QCoro::Task<void> VirtualClock::sleep(std::chrono::milliseconds duration, CancellationToken token)
{
    return sleepOn(duration, true, std::move(token));
}

QCoro::Task<void> VirtualClock::monotonicSleep(std::chrono::milliseconds duration, CancellationToken token)
{
    return sleepOn(duration, false, std::move(token));
}

QCoro::Task<void> VirtualClock::sleepOn(std::chrono::milliseconds duration, bool countsSuspend, CancellationToken token)
{
    token.throwIfCancelled();
    const quint64 sequence = m_sequence++;
    // A zero or negative duration still makes a sleeper, due now, which waits for the next move of
    // the clock.
    const qint64 deadline = m_now.toMSecsSinceEpoch() + std::max<qint64>(0, duration.count());
    const AsyncResult<void> woken =
        m_sleepers.emplace(Key{deadline, sequence}, Sleeper{AsyncResult<void>(), countsSuspend}).first->second.woken;
    try {
        co_await woken.wait(std::move(token));
    } catch (const CancellationError &) {
        // A suspend may have moved the deadline since: find the sleeper by its sequence.
        std::erase_if(m_sleepers, [sequence](const auto &entry) { return entry.first.sequence == sequence; });
        throw;
    }
}

void VirtualClock::wake(Sleepers::iterator it)
{
    // Copied out because the erase destroys the sleeper, and erased first so that code run by
    // setValue finds the map without it.
    AsyncResult<void> woken = it->second.woken;
    m_now = std::max(m_now, QDateTime::fromMSecsSinceEpoch(it->first.deadlineMs, Qt::UTC));
    m_sleepers.erase(it);
    woken.setValue();
}

void VirtualClock::advance(std::chrono::milliseconds step)
{
    const qint64 target = m_now.toMSecsSinceEpoch() + std::max<qint64>(0, step.count());
    while (!m_sleepers.empty() && m_sleepers.begin()->first.deadlineMs <= target)
        wake(m_sleepers.begin());
    m_now = QDateTime::fromMSecsSinceEpoch(target, Qt::UTC);
}

bool VirtualClock::advanceToNextDeadline()
{
    if (m_sleepers.empty())
        return false;
    wake(m_sleepers.begin());
    return true;
}

void VirtualClock::suspend(std::chrono::milliseconds duration)
{
    const qint64 asleep = std::max<qint64>(0, duration.count());
    Sleepers moved;
    for (auto it = m_sleepers.begin(); it != m_sleepers.end();) {
        if (it->second.countsSuspend) {
            ++it;
            continue;
        }
        // A key cannot change inside the map, so the node is taken out, and kept aside so that
        // this loop does not meet it again. With the clock at 0 and both kinds due at 50, a
        // suspend of 100 moves the monotonic one to 150 and wakes the other at 100.
        auto node = m_sleepers.extract(it++);
        node.key().deadlineMs += asleep;
        moved.insert(std::move(node));
    }
    m_sleepers.merge(moved);
    m_now = m_now.addMSecs(asleep);
    while (!m_sleepers.empty() && m_sleepers.begin()->first.deadlineMs <= m_now.toMSecsSinceEpoch())
        wake(m_sleepers.begin());
}

std::optional<QDateTime> VirtualClock::nextDeadline() const
{
    if (m_sleepers.empty())
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(m_sleepers.begin()->first.deadlineMs, Qt::UTC);
}

TimeSource VirtualClock::timeSource()
{
    return timeSource(true);
}

TimeSource VirtualClock::monotonicTimeSource()
{
    return timeSource(false);
}

TimeSource VirtualClock::timeSource(bool countsSuspend)
{
    return TimeSource{
        [this] { return now(); },
        [this, countsSuspend](std::chrono::milliseconds duration, CancellationToken token) {
            return sleepOn(duration, countsSuspend, std::move(token));
        },
        [this] {
            // Padded decimal digits, so the tenth id ends in 10; all sources of this clock share
            // the counter.
            return QUuid(QStringLiteral("00000000-0000-0000-0000-%1").arg(++m_uuidCounter, 12, 10, QLatin1Char('0')));
        },
    };
}

} // namespace veltrana
