/*
 * Condenses refresh data into answers for the coordinator: a snapshot becomes a row phase, settled
 * rows become a step count, and sync dates tell a new result from a known one.
 */
#include "VeltranaPhone/gfn/library/LibraryRefreshRecords.h"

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
    // Rows that succeeded, failed and are syncing give 2; a settled import makes it 3.
    const auto rows = std::count_if(providers.begin(), providers.end(),
                                    [](const ProviderSyncProgress &row) { return !row.phase.isUnfinished(); });
    return static_cast<int>(rows) + (finalPhase.isUnfinished() ? 0 : 1);
}

bool SyncBaseline::isOlderThan(const ProviderSyncSnapshot &snapshot) const
{
    // An undated snapshot proves nothing new, even against an undated baseline.
    if (!snapshot.syncDate)
        return false;
    return !syncDate || *snapshot.syncDate > *syncDate;
}

} // namespace veltrana
