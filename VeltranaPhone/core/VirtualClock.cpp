#include "VeltranaPhone/core/VirtualClock.h"

namespace veltrana {

VirtualClock::VirtualClock(QDateTime start) : m_now(std::move(start)) {}

QCoro::Task<void> VirtualClock::sleep(std::chrono::milliseconds duration, CancellationToken token)
{
    token.throwIfCancelled();
    const Key key{m_now.toMSecsSinceEpoch() + std::max<qint64>(0, duration.count()), m_sequence++};
    const AsyncResult<void> woken = m_sleepers.emplace(key, AsyncResult<void>()).first->second;
    try {
        co_await woken.wait(std::move(token));
    } catch (const CancellationError &) {
        m_sleepers.erase(key);
        throw;
    }
}

void VirtualClock::wake(std::map<Key, AsyncResult<void>>::iterator it)
{
    AsyncResult<void> woken = it->second;
    m_now = QDateTime::fromMSecsSinceEpoch(it->first.deadlineMs, Qt::UTC);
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

std::optional<QDateTime> VirtualClock::nextDeadline() const
{
    if (m_sleepers.empty())
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(m_sleepers.begin()->first.deadlineMs, Qt::UTC);
}

TimeSource VirtualClock::timeSource()
{
    return TimeSource{
        [this] { return now(); },
        [this](std::chrono::milliseconds duration, CancellationToken token) {
            return sleep(duration, std::move(token));
        },
        [this] {
            return QUuid(QStringLiteral("00000000-0000-0000-0000-%1").arg(++m_uuidCounter, 12, 10, QLatin1Char('0')));
        },
    };
}

} // namespace veltrana
