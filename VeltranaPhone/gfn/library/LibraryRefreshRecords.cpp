#include "VeltranaPhone/gfn/library/LibraryRefreshRecords.h"

#include "VeltranaPhone/core/TimeSource.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace veltrana {

ProviderSyncPhase phaseOfSnapshot(const ProviderSyncSnapshot &snapshot)
{
    using Kind = ProviderAccountSyncState::Kind;
    switch (snapshot.state.kind) {
    case Kind::success:
        return ProviderSyncPhase::succeeded(snapshot.totalSyncedGames);
    case Kind::denied:
    case Kind::profileNotCreated:
        return ProviderSyncPhase::relinkRequired();
    case Kind::failed:
    case Kind::unknown:
        break;
    }
    return ProviderSyncPhase::failed();
}

int FullLibraryRefreshState::completedStepCount() const
{
    if (stage == FullLibraryRefreshStage::idle)
        return 0;
    const auto rows = std::count_if(providers.begin(), providers.end(),
                                    [](const ProviderSyncProgress &row) { return !row.phase.isUnfinished(); });
    return static_cast<int>(rows) + (finalPhase.isUnfinished() ? 0 : 1);
}

bool SyncBaseline::isOlderThan(const ProviderSyncSnapshot &snapshot) const
{
    if (!snapshot.syncDate)
        return false;
    return !syncDate || *snapshot.syncDate > *syncDate;
}

namespace {

std::chrono::milliseconds toMilliseconds(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(static_cast<qint64>(std::ceil(std::min(seconds, 1e9) * 1000.0)));
}

} // namespace

const LibraryRefreshScheduler &LibraryRefreshScheduler::live()
{
    static const LibraryRefreshScheduler scheduler = [] {
        auto origin = std::make_shared<QElapsedTimer>();
        origin->start(); // monotonic: a change of the wall clock bends no deadline
        const auto sleep = [](double seconds, CancellationToken token) {
            return systemSleep(toMilliseconds(seconds), std::move(token));
        };
        return LibraryRefreshScheduler{
            [origin] { return static_cast<double>(origin->nsecsElapsed()) / 1e9; },
            sleep,
            sleep,
        };
    }();
    return scheduler;
}

} // namespace veltrana
