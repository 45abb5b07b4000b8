#pragma once

#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/gfn/library/LibraryRefreshRecords.h"
#include "VeltranaPhone/gfn/library/LibrarySyncClient.h"
#include "VeltranaPhone/gfn/library/StoreConnectionClient.h"

#include "tests/support/TaskTesting.h"

#include <QList>

#include <cmath>
#include <deque>
#include <functional>
#include <map>

namespace veltrana::testing {

// A virtual clock read in seconds, handed to the coordinators as their scheduler; it notes every
// sleep so tests can check the waits between polls.
struct SchedulerClock
{
    VirtualClock clock;
    QDateTime origin = clock.now();
    QList<double> sleeps;
    QList<double> deadlineSleeps;

    [[nodiscard]] double now() const { return static_cast<double>(origin.msecsTo(clock.now())) / 1000.0; }

    LibraryRefreshScheduler scheduler()
    {
        const auto sleeper = [this](QList<double> *log) {
            return [this, log](double seconds, CancellationToken token) {
                log->append(seconds);
                return clock.sleep(std::chrono::milliseconds(std::llround(std::max(0.0, seconds) * 1000.0)),
                                   std::move(token));
            };
        };
        return LibraryRefreshScheduler{[this] { return now(); }, sleeper(&sleeps), sleeper(&deadlineSleeps)};
    }

    // Runs posted work and wakes sleepers in deadline order until `done` holds or nobody sleeps.
    bool runUntil(const std::function<bool()> &done, int maximumSteps = 2000)
    {
        for (int step = 0; step < maximumSteps; ++step) {
            drainEvents();
            if (done())
                return true;
            if (!clock.advanceToNextDeadline()) {
                drainEvents();
                if (done())
                    return true;
                if (clock.sleeperCount() == 0)
                    return done();
            }
        }
        return done();
    }
    void advance(double seconds)
    {
        clock.advance(std::chrono::milliseconds(std::llround(seconds * 1000.0)));
        drainEvents();
    }
};

// Waits `seconds` on the clock, ending with CancellationError when the token fires.
inline QCoro::Task<void> after(VirtualClock &clock, double seconds, CancellationToken token)
{
    if (seconds > 0)
        co_await clock.sleep(std::chrono::milliseconds(std::llround(seconds * 1000.0)), token);
    token.throwIfCancelled();
}

// A library-sync service scripted per call: each answer comes after a delay on the virtual clock
// and may throw. Records what was asked.
class ScriptedLibrarySyncClient final : public LibrarySyncClient
{
public:
    explicit ScriptedLibrarySyncClient(VirtualClock &clock) : m_clock(clock) {}

    std::function<QList<ConnectedGameLibrary>(const QString &token)> discover = [](const QString &) {
        return QList<ConnectedGameLibrary>{};
    };
    // Per store code; a store without one is accepted.
    std::map<QString, std::function<void(const QString &token)>> trigger;
    std::map<QString, double> triggerDelay;
    std::function<QList<ProviderSyncSnapshot>(const QString &token, int poll)> snapshots =
        [](const QString &, int) { return QList<ProviderSyncSnapshot>{}; };
    double delay = 0.5;

    QStringList triggered;
    QList<double> pollTimes;
    QStringList tokensSeen;
    int discoveries = 0;

    QCoro::Task<QList<ConnectedGameLibrary>> fetchConnectedLibraries(QString accessToken, QString, CancellationToken token) override
    {
        ++discoveries;
        tokensSeen.append(accessToken);
        co_await after(m_clock, delay, token);
        co_return discover(accessToken);
    }
    QCoro::Task<void> triggerSync(QString providerCode, QString accessToken, CancellationToken token) override
    {
        triggered.append(providerCode);
        tokensSeen.append(accessToken);
        const auto wait = triggerDelay.find(providerCode);
        co_await after(m_clock, wait == triggerDelay.end() ? delay : wait->second, token);
        if (const auto found = trigger.find(providerCode); found != trigger.end())
            found->second(accessToken);
    }
    QCoro::Task<QList<ProviderSyncSnapshot>> fetchSyncSnapshots(QString accessToken, QString, CancellationToken token) override
    {
        const double askedAt = static_cast<double>(m_origin.msecsTo(m_clock.now())) / 1000.0;
        pollTimes.append(askedAt);
        tokensSeen.append(accessToken);
        const int poll = static_cast<int>(pollTimes.size());
        co_await after(m_clock, delay, token);
        co_return snapshots(accessToken, poll);
    }

private:
    VirtualClock &m_clock;
    QDateTime m_origin = m_clock.now();
};

} // namespace veltrana::testing
