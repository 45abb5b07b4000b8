#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/MonotonicScheduler.h"
#include "VeltranaPhone/gfn/library/LibrarySyncTypes.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace veltrana {

using StoreCodeSet = std::set<QString>;

// Where a full library refresh stands; the numbering is the order.
enum class FullLibraryRefreshStage { idle, discovering, syncing, settling, importing, completed, partialFailure, failed };

// Discovering through importing: the coordinator cannot be dismissed and no other run starts.
[[nodiscard]] constexpr bool isActiveRefreshStage(FullLibraryRefreshStage stage)
{
    return stage == FullLibraryRefreshStage::discovering || stage == FullLibraryRefreshStage::syncing
        || stage == FullLibraryRefreshStage::settling || stage == FullLibraryRefreshStage::importing;
}

// The phase of one store row, or of the final import step.
struct ProviderSyncPhase
{
    enum class Kind { succeeded, failed, queued, requesting, syncing, timedOut, relinkRequired, skipped };

    Kind kind = Kind::queued;
    std::optional<qint64> gameCount; // succeeded only
    QString message; // failed only; rows always carry the empty text

    [[nodiscard]] static ProviderSyncPhase succeeded(std::optional<qint64> gameCount)
    {
        return {Kind::succeeded, gameCount, {}};
    }
    [[nodiscard]] static ProviderSyncPhase failed(QString message = {}) { return {Kind::failed, {}, std::move(message)}; }
    [[nodiscard]] static ProviderSyncPhase of(Kind kind) { return {kind, {}, {}}; }
    [[nodiscard]] static ProviderSyncPhase queued() { return of(Kind::queued); }
    [[nodiscard]] static ProviderSyncPhase requesting() { return of(Kind::requesting); }
    [[nodiscard]] static ProviderSyncPhase syncing() { return of(Kind::syncing); }
    [[nodiscard]] static ProviderSyncPhase timedOut() { return of(Kind::timedOut); }
    [[nodiscard]] static ProviderSyncPhase relinkRequired() { return of(Kind::relinkRequired); }
    [[nodiscard]] static ProviderSyncPhase skipped() { return of(Kind::skipped); }

    // Queued, requesting or syncing.
    [[nodiscard]] bool isUnfinished() const
    {
        return kind == Kind::queued || kind == Kind::requesting || kind == Kind::syncing;
    }
    // Failed, timed out or relink required.
    [[nodiscard]] bool countsAsFailed() const
    {
        return kind == Kind::failed || kind == Kind::timedOut || kind == Kind::relinkRequired;
    }

    friend bool operator==(const ProviderSyncPhase &, const ProviderSyncPhase &) = default;
};

// The phase a store's sync snapshot stands for: success → succeeded with its count; denied or
// profile not created → relink required; failed or unknown → failed.
[[nodiscard]] ProviderSyncPhase phaseOfSnapshot(const ProviderSyncSnapshot &snapshot);

struct ProviderSyncProgress
{
    QString providerCode;
    QString displayName;
    std::optional<QString> accountName;
    ProviderSyncPhase phase;

    friend bool operator==(const ProviderSyncProgress &, const ProviderSyncProgress &) = default;
};

struct LibraryRefreshSummary
{
    int successfulProviderCount = 0;
    int failedProviderCount = 0;
    int skippedProviderCount = 0;
    qint64 finalGameCount = 0;
    std::set<QString> addedGameIDs;
    std::set<QString> removedGameIDs;

    friend bool operator==(const LibraryRefreshSummary &, const LibraryRefreshSummary &) = default;
};

struct LibraryImportResult
{
    qint64 finalGameCount = 0;
    std::set<QString> addedGameIDs;
    std::set<QString> removedGameIDs;

    friend bool operator==(const LibraryImportResult &, const LibraryImportResult &) = default;
};

struct FullLibraryRefreshState
{
    FullLibraryRefreshStage stage = FullLibraryRefreshStage::idle;
    QList<ProviderSyncProgress> providers;
    ProviderSyncPhase finalPhase = ProviderSyncPhase::queued();
    std::optional<LibraryRefreshSummary> summary;
    std::optional<QString> warning;

    [[nodiscard]] static FullLibraryRefreshState idle() { return {}; }
    // One step per row plus one for the import, counting those that are no longer unfinished.
    [[nodiscard]] int completedStepCount() const;

    friend bool operator==(const FullLibraryRefreshState &, const FullLibraryRefreshState &) = default;
};

// The sync date a store reported when it was last discovered.
struct SyncBaseline
{
    std::optional<QDateTime> syncDate;

    // Dated, and later than the baseline (or the baseline has no date). Equal dates are not newer.
    [[nodiscard]] bool isOlderThan(const ProviderSyncSnapshot &snapshot) const;
};

// The coordinators' time base (the async kit's monotonic scheduler): seconds, and two sleeps that
// end with CancellationError when their token fires. Main thread.
using LibraryRefreshScheduler = MonotonicScheduler;

// Ties a piece of work to the signed-in account: a token (or a fresh one for a token the service
// rejected) and whether that account is still the signed-in one. Built by the games view model.
using TokenResolver = std::function<QCoro::Task<QString>(std::optional<QString> rejectedToken)>;
using UserCheck = std::function<bool()>;
using LibraryImporter = std::function<QCoro::Task<LibraryImportResult>()>;

// What one refresh run works from; copies taken when the run starts.
struct RunContext
{
    std::uint64_t generation = 0;
    QString userId;
    std::optional<StoreCodeSet> providerCodes;
    std::optional<StoreCodeSet> retryProviderCodes;
    std::map<QString, ProviderSyncProgress> previousProviders;
    std::map<QString, SyncBaseline> previousBaselines;
    StoreCodeSet unresolvedSubmissionProviderCodes;
    TokenResolver resolveToken;
    UserCheck userIsCurrent;
    LibraryImporter importLibrary;
};

} // namespace veltrana
