/*
 * Runs a library refresh as a coroutine: get a token, discover the connected stores, trigger their
 * syncs side by side, poll until newer results show, then import the library and sum up. Progress
 * is kept in m_state and announced by signals. A generation number, raised by start, cancel and
 * dismissal, makes a superseded run stop at its next ensureCurrent, which has to follow a
 * suspension before members are touched. Baselines, retry times and unresolved submissions outlive
 * a run, so the next one can wait for an accepted sync instead of sending it again.
 */
#include "VeltranaPhone/gfn/library/LibraryRefreshCoordinator.h"

#include "VeltranaPhone/core/TaskGroup.h"
#include "VeltranaPhone/gfn/library/LibraryLogging.h"
#include "VeltranaPhone/localization/Localization.h"

#include <QPointer>

#include <algorithm>

namespace veltrana {

// Shared between the coordinator and the coroutines working for it, so it stays valid after the
// coordinator drops it. owner turns null when the coordinator is destroyed, and context holds
// copies taken at the start.
struct LibraryRefreshCoordinator::Run
{
    QPointer<LibraryRefreshCoordinator> owner;
    RunContext context;
    CancellationSource cancellation;
    QString token; // the run's token; renewed when a step had to refresh it
};

LibraryRefreshCoordinator::LibraryRefreshCoordinator(std::shared_ptr<LibrarySyncClient> client,
                                                     LibraryRefreshScheduler scheduler, Configuration configuration,
                                                     QObject *parent)
    : QObject(parent), m_client(std::move(client)), m_scheduler(std::move(scheduler)), m_configuration(configuration)
{
}

LibraryRefreshCoordinator::LibraryRefreshCoordinator(std::shared_ptr<LibrarySyncClient> client,
                                                     LibraryRefreshScheduler scheduler, QObject *parent)
    : LibraryRefreshCoordinator(std::move(client), std::move(scheduler), Configuration{}, parent)
{
}

LibraryRefreshCoordinator::~LibraryRefreshCoordinator()
{
    // A run must not outlive the state it writes; its sleeps and requests end at once.
    if (m_activeRun)
        m_activeRun->cancellation.cancel();
}

// ---- Starting, cancelling, dismissing -------------------------------------------------------------

void LibraryRefreshCoordinator::startRefresh(QString userId, std::optional<StoreCodeSet> providerCodes,
                                             std::optional<StoreCodeSet> retryProviderCodes, TokenResolver resolveToken,
                                             UserCheck userIsCurrent, LibraryImporter importLibrary)
{
    if (m_activeRun)
        return;
    // A retry keeps the selection of the earlier run and ignores providerCodes; m_selected then
    // goes into the new context.
    if (!retryProviderCodes)
        setSelected(std::move(providerCodes));
    bumpGeneration();

    // The old rows are saved before the state is replaced below, because a retry shows stores it
    // does not touch with their earlier phase. For a repeated code the first row is kept.
    std::map<QString, ProviderSyncProgress> previousProviders;
    for (const ProviderSyncProgress &row : m_state.providers)
        previousProviders.try_emplace(row.providerCode, row);

    FullLibraryRefreshState discovering;
    discovering.stage = FullLibraryRefreshStage::discovering;
    assignState(std::move(discovering));

    auto run = std::make_shared<Run>();
    run->owner = this;
    run->context = RunContext{m_generation,
                              std::move(userId),
                              m_selected,
                              std::move(retryProviderCodes),
                              std::move(previousProviders),
                              m_previousBaselines,
                              m_unresolved,
                              std::move(resolveToken),
                              std::move(userIsCurrent),
                              std::move(importLibrary)};
    // The run must be registered before runRefresh is called: a QCoro task starts at once, and a
    // run that ended without suspending would otherwise be registered after its own cleanup and
    // block later starts.
    setActiveRun(run);
    // The returned task is dropped on purpose; the coroutine goes on by itself and holds the run
    // through its parameter.
    runRefresh(run);
}

// The generation goes up before the cancellation, so a run resumed by it already counts as
// superseded and handleFailure leaves the state alone. Without reset, the visible state and the
// memory kept between runs stay as they are.
void LibraryRefreshCoordinator::cancel(bool reset)
{
    bumpGeneration();
    if (m_activeRun)
        m_activeRun->cancellation.cancel();
    setActiveRun(nullptr);
    if (reset) {
        assignState(FullLibraryRefreshState::idle());
        setSelected(std::nullopt);
        setPreviousBaselines({});
        setRetryNotBefore({});
        setUnresolved({});
    }
}

// Does nothing while the stage is active. Unlike cancel(true) it keeps the selection, baselines,
// retry times and unresolved codes for the next run.
void LibraryRefreshCoordinator::dismissFinishedRun()
{
    if (isActiveRefreshStage(m_state.stage))
        return;
    bumpGeneration();
    if (m_activeRun)
        m_activeRun->cancellation.cancel();
    setActiveRun(nullptr);
    assignState(FullLibraryRefreshState::idle());
}

// Throws CancellationError unless the coordinator lives, the run is neither cancelled nor
// superseded, and the user check exists and agrees. It reaches the coordinator through run.owner,
// tested first, so a coroutine may call it after the object is gone.
void LibraryRefreshCoordinator::ensureCurrent(const Run &run)
{
    const LibraryRefreshCoordinator *owner = run.owner.data();
    if (!owner || run.cancellation.isCancelled() || run.context.generation != owner->m_generation
        || !run.context.userIsCurrent || !run.context.userIsCurrent())
        throw CancellationError();
}

// ---- The run ------------------------------------------------------------------------------------------

QCoro::Task<void> LibraryRefreshCoordinator::runRefresh(std::shared_ptr<Run> run)
{
    std::exception_ptr failure;
    try {
        co_await discoverAndSync(run);
    } catch (...) {
        failure = std::current_exception();
    }
    // The coordinator may have been destroyed during the await, so from here on it is reached
    // through owner and not through this.
    LibraryRefreshCoordinator *self = run->owner.data();
    if (!self)
        co_return;
    if (failure)
        self->handleFailure(*run, failure);
    // A superseded run must not clear the active run, which may by now be its successor.
    if (run->context.generation == self->m_generation && self->m_activeRun == run) {
        qCInfo(lcLibraryRefresh).noquote() << "[LibraryRefresh] run" << run->context.generation << "ended at stage"
                                           << static_cast<int>(self->m_state.stage) << "with"
                                           << self->m_state.providers.size() << "stores"
                                           << (failure ? describeLibraryError(failure) : QString());
        self->setActiveRun(nullptr);
    }
}

namespace {

// Chooses a store's first phase, and with it whether a sync is sent (queued), waited for (syncing)
// or neither. A snapshot is newer when the baseline of an earlier run is older than it, for
// example 10:00 against 10:05. The order of the tests matters: unresolved submissions come before
// the retry test, so that a retry does not submit a second sync while the first may still be
// running.
ProviderSyncPhase initialPhase(const ConnectedGameLibrary &library, const RunContext &context)
{
    const QString &code = library.code;
    const auto baselineAt = context.previousBaselines.find(code);
    const bool newer = baselineAt != context.previousBaselines.end() && baselineAt->second.isOlderThan(library.snapshot);
    if (!library.supportsSync)
        return ProviderSyncPhase::skipped();
    if (context.unresolvedSubmissionProviderCodes.contains(code))
        return newer ? phaseOfSnapshot(library.snapshot) : ProviderSyncPhase::syncing();
    // Without retry codes this is a full refresh, and the remaining stores are queued even if
    // their snapshot is newer.
    if (!context.retryProviderCodes)
        return ProviderSyncPhase::queued();
    // A retried store whose newer result has already arrived takes that result and needs no
    // request.
    if (context.retryProviderCodes->contains(code))
        return newer ? phaseOfSnapshot(library.snapshot) : ProviderSyncPhase::queued();
    // Stores outside the retry keep the phase they had; one that was not listed before shows its
    // snapshot.
    const auto previous = context.previousProviders.find(code);
    if (previous != context.previousProviders.end())
        return previous->second.phase;
    return phaseOfSnapshot(library.snapshot);
}

} // namespace

QCoro::Task<void> LibraryRefreshCoordinator::discoverAndSync(std::shared_ptr<Run> run)
{
    const RunContext &context = run->context;
    // The first request names no token; later calls pass the token that was rejected.
    run->token = co_await context.resolveToken(std::nullopt);
    ensureCurrent(*run);

    // Discovery, with one renewal of a rejected token.
    QList<ConnectedGameLibrary> libraries;
    std::exception_ptr discoveryError;
    bool rejected = false;
    try {
        libraries = co_await m_client->fetchConnectedLibraries(run->token, context.userId, run->cancellation.token());
    } catch (const LibrarySyncError &error) {
        // Just a rejected token leads to a second attempt; other errors are stored and handled
        // below.
        if (error.kind() == LibrarySyncError::Kind::unauthorized)
            rejected = true;
        else
            discoveryError = std::current_exception();
    } catch (...) {
        discoveryError = std::current_exception();
    }
    if (rejected) {
        try {
            run->token = co_await context.resolveToken(run->token);
            // m_client on the next line belongs to the coordinator, which may be gone after the
            // await. The exception is stored by the handler below, and ensureCurrent then throws
            // it anew.
            if (!run->owner)
                throw CancellationError();
            libraries = co_await m_client->fetchConnectedLibraries(run->token, context.userId, run->cancellation.token());
        } catch (...) {
            discoveryError = std::current_exception();
        }
    }
    // Failed discovery does not fail the run: the library is still imported, and the warning makes
    // it end as partialFailure. The check comes first so that a cancelled run leaves no warning.
    if (discoveryError) {
        ensureCurrent(*run);
        qCWarning(lcLibraryRefresh).noquote() << "[LibraryRefresh] discovery failed:" << describeLibraryError(discoveryError);
        setWarning(failureText(discoveryError));
        setStage(FullLibraryRefreshStage::importing);
        setFinalPhase(ProviderSyncPhase::syncing());
        co_await finishWithImport(run);
        co_return;
    }
    ensureCurrent(*run);

    // The dates seen at discovery are what polling compares with: a store is done when its
    // snapshot is dated later than this.
    std::map<QString, std::optional<QDateTime>> discoveredSyncDates;
    for (const ConnectedGameLibrary &library : libraries)
        discoveredSyncDates.try_emplace(library.code, library.snapshot.syncDate);

    QList<ProviderSyncProgress> rows;
    for (const ConnectedGameLibrary &library : libraries) {
        // No selection means that every discovered store gets a row.
        if (context.providerCodes && !context.providerCodes->contains(library.code))
            continue;
        rows.append({library.code, library.displayName, library.accountDisplayName, initialPhase(library, context)});
    }
    m_state.providers = rows;
    Q_EMIT stateChanged();

    // Syncs accepted by an earlier run whose newer result discovery already shows are resolved,
    // whether or not this run selected the store.
    StoreCodeSet unresolved = m_unresolved;
    for (const ConnectedGameLibrary &library : libraries) {
        const auto baseline = context.previousBaselines.find(library.code);
        if (context.unresolvedSubmissionProviderCodes.contains(library.code) && baseline != context.previousBaselines.end()
            && baseline->second.isOlderThan(library.snapshot))
            unresolved.erase(library.code);
    }
    setUnresolved(std::move(unresolved));

    // These baselines are for later runs and cover unselected stores too; stores no longer
    // connected drop out. The current run still compares with the older copies in its context.
    std::map<QString, SyncBaseline> baselines;
    for (const ConnectedGameLibrary &library : libraries)
        baselines.try_emplace(library.code, SyncBaseline{library.snapshot.syncDate});
    setPreviousBaselines(std::move(baselines));

    // Let the rows reach the screen before the requests go out.
    co_await yieldToEventLoop();
    ensureCurrent(*run);

    // queued stores get a sync request; pending ones were submitted by an earlier run and are just
    // polled.
    StoreCodeSet queued;
    StoreCodeSet pending;
    for (const ProviderSyncProgress &row : m_state.providers) {
        if (row.phase.kind == ProviderSyncPhase::Kind::queued)
            queued.insert(row.providerCode);
        else if (row.phase.kind == ProviderSyncPhase::Kind::syncing
                 && context.unresolvedSubmissionProviderCodes.contains(row.providerCode))
            pending.insert(row.providerCode);
    }
    // With nothing to send or wait for, the run goes straight to the import.
    if (queued.empty() && pending.empty()) {
        ensureCurrent(*run);
        setStage(FullLibraryRefreshStage::importing);
        setFinalPhase(ProviderSyncPhase::syncing());
        co_await finishWithImport(run);
        co_return;
    }

    setStage(FullLibraryRefreshStage::syncing);
    setPhase(ProviderSyncPhase::requesting(), queued);

    const double start = m_scheduler.now();
    ensureCurrent(*run);
    // One deadline on the scheduler's clock covers triggers and polling together. With a start of
    // 100 and a timeout of 60 it is 160, and if the triggers take 20, polling has 40 left.
    const double deadline = start + m_configuration.providerTimeout;

    QList<TriggerResult> results;
    if (!queued.empty())
        results = co_await triggerProviders(run, queued, deadline);
    ensureCurrent(*run);

    // Stores still pending from an earlier run join those accepted now, and they too call for the
    // settling pause.
    StoreCodeSet polling = pending;
    bool settle = !pending.empty();
    // The sets are changed as copies and stored once after the loop, so observers get one signal
    // instead of one per store.
    StoreCodeSet accepted = m_unresolved;
    std::map<QString, double> retryNotBefore = m_retryNotBefore;
    bool skipped = false;
    for (const TriggerResult &result : results) {
        setPhase(result.phase, result.providerCode);
        // accepted means that the service may have taken the request. A store that was accepted
        // but timed out is remembered for the next run, yet not polled in this one.
        if (result.accepted) {
            accepted.insert(result.providerCode);
            settle = true;
            if (result.phase.kind == ProviderSyncPhase::Kind::syncing)
                polling.insert(result.providerCode);
        }
        // When several stores renewed the token, the one from the last result in the list is used
        // for polling.
        if (result.refreshedToken)
            run->token = *result.refreshedToken;
        // A rate limit sets the time before which the store is not asked again; any other result
        // removes an older limit.
        if (result.retryNotBefore)
            retryNotBefore[result.providerCode] = *result.retryNotBefore;
        else
            retryNotBefore.erase(result.providerCode);
        skipped = skipped || result.phase.kind == ProviderSyncPhase::Kind::skipped;
    }
    setUnresolved(std::move(accepted));
    setRetryNotBefore(std::move(retryNotBefore));

    // One skipped result means that the sync request met a schema error. Polling is then left out
    // and all rows are marked as skipped, including stores that had been accepted.
    if (skipped)
        markSyncUnavailable();
    else
        co_await pollSyncSnapshots(run, polling, discoveredSyncDates, deadline);
    ensureCurrent(*run);

    // The pause gives submitted syncs time to show up in the library before the import. It is
    // taken even if polling timed out, and left out when nothing was submitted or pending.
    if (settle) {
        setStage(FullLibraryRefreshStage::settling);
        co_await m_scheduler.sleep(m_configuration.propagationDelay, run->cancellation.token());
        ensureCurrent(*run);
    }
    setStage(FullLibraryRefreshStage::importing);
    setFinalPhase(ProviderSyncPhase::syncing());
    co_await finishWithImport(run);
}

QCoro::Task<void> LibraryRefreshCoordinator::finishWithImport(std::shared_ptr<Run> run)
{
    ensureCurrent(*run);
    const LibraryImportResult result = co_await run->context.importLibrary();
    ensureCurrent(*run);

    // Rows in phases outside these three groups are not counted, so the counts can add up to less
    // than the number of rows.
    LibraryRefreshSummary summary;
    for (const ProviderSyncProgress &row : m_state.providers) {
        if (row.phase.kind == ProviderSyncPhase::Kind::succeeded)
            ++summary.successfulProviderCount;
        else if (row.phase.countsAsFailed())
            ++summary.failedProviderCount;
        else if (row.phase.kind == ProviderSyncPhase::Kind::skipped)
            ++summary.skippedProviderCount;
    }
    summary.finalGameCount = result.finalGameCount;
    summary.addedGameIDs = result.addedGameIDs;
    summary.removedGameIDs = result.removedGameIDs;
    // A warning alone is enough: three stores succeeded, none failed and a warning left standing
    // still gives partialFailure.
    const bool partial = summary.failedProviderCount > 0 || m_state.warning.has_value();
    m_state.summary = std::move(summary);
    Q_EMIT stateChanged();
    setFinalPhase(ProviderSyncPhase::succeeded(result.finalGameCount));
    // The stage is set last, so a listener that sees the run completed also finds the summary and
    // the final phase in place.
    setStage(partial ? FullLibraryRefreshStage::partialFailure : FullLibraryRefreshStage::completed);
}

// Turns the error that ended a run into visible state. A superseded run changes nothing, as the
// state now belongs to whatever replaced it.
void LibraryRefreshCoordinator::handleFailure(const Run &run, std::exception_ptr error)
{
    if (run.context.generation != m_generation)
        return;
    const bool userIsCurrent = run.context.userIsCurrent && run.context.userIsCurrent();
    bool cancellation = false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError &) {
        cancellation = true;
    } catch (...) {
    }
    if (cancellation) {
        // After a change of user the rows belong to someone else, so the state goes back to idle
        // instead of showing a failure.
        if (!userIsCurrent) {
            assignState(FullLibraryRefreshState::idle());
            return;
        }
        // Cancellation with the user unchanged leaves no row looking busy: unfinished ones become
        // failed, finished ones keep their result.
        for (ProviderSyncProgress &row : m_state.providers) {
            if (row.phase.isUnfinished()) {
                row.phase = ProviderSyncPhase::failed();
                Q_EMIT stateChanged();
            }
        }
    } else if (run.cancellation.isCancelled() || !userIsCurrent) {
        // Other errors that arrive after a cancellation or a change of user are dropped without
        // touching the state.
        return;
    }
    setStage(FullLibraryRefreshStage::failed);
    setFinalPhase(ProviderSyncPhase::failed(localizedString(QStringLiteral("refresh_failed"))));
}

// ---- Sync triggers -------------------------------------------------------------------------------

QCoro::Task<QList<TriggerResult>> LibraryRefreshCoordinator::triggerProviders(std::shared_ptr<Run> run,
                                                                              StoreCodeSet queued, double deadline)
{
    TaskGroup<TriggerResult> group(run->cancellation.token());
    for (const QString &code : queued) {
        const auto window = m_retryNotBefore.find(code);
        const std::optional<double> notBefore =
            window == m_retryNotBefore.end() ? std::nullopt : std::optional<double>(window->second);
        // The child holds copies and no this, so it can finish without the coordinator. Each one
        // starts from the same token and renews it on its own.
        TaskGroup<TriggerResult>::Child child = [code, token = run->token, deadline, notBefore,
                                                 resolve = run->context.resolveToken, client = m_client,
                                                 scheduler = m_scheduler](CancellationToken cancellation) {
            return syncProvider(code, token, deadline, notBefore, resolve, client, scheduler, std::move(cancellation));
        };
        group.add(std::move(child));
    }
    QList<TriggerResult> results;
    for (;;) {
        // An empty result means that no child is left.
        const std::optional<TriggerResult> result = co_await group.next();
        if (!result)
            break;
        ensureCurrent(*run);
        results.append(*result);
        // Shows each store's outcome as soon as it arrives; discoverAndSync applies the same
        // phases again when it goes through the whole list.
        setPhase(result->phase, result->providerCode);
    }
    co_return results;
}

namespace {

struct FailureKind
{
    enum Kind { cancellation, deadline, rateLimited, unauthorized, forbidden, schema, networkAmbiguous, other };
    Kind kind = other;
    std::optional<double> retryAfter;
};

// Reduces an exception to the cases the sync and polling loops tell apart. Plain network errors,
// other HTTP statuses and unknown exceptions become other; retryAfter is passed on for rate limits
// alone.
FailureKind classify(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError &) {
        return {FailureKind::cancellation, {}};
    } catch (const DeadlineExceeded &) {
        return {FailureKind::deadline, {}};
    } catch (const LibrarySyncError &e) {
        switch (e.kind()) {
        case LibrarySyncError::Kind::rateLimited:
            return {FailureKind::rateLimited, e.retryAfter()};
        case LibrarySyncError::Kind::unauthorized:
            return {FailureKind::unauthorized, {}};
        case LibrarySyncError::Kind::forbidden:
            return {FailureKind::forbidden, {}};
        case LibrarySyncError::Kind::schema:
            return {FailureKind::schema, {}};
        case LibrarySyncError::Kind::networkAmbiguous:
            return {FailureKind::networkAmbiguous, {}};
        case LibrarySyncError::Kind::httpStatus:
        case LibrarySyncError::Kind::network:
            break;
        }
    } catch (...) {
    }
    return {FailureKind::other, {}};
}

} // namespace

// Submits the sync of one store, sending the request at most twice: once with the given token and
// once more after a renewal. Failures other than cancellation come back as a phase, so one store's
// trouble does not end the others.
QCoro::Task<TriggerResult> LibraryRefreshCoordinator::syncProvider(QString providerCode, QString token, double deadline,
                                                                   std::optional<double> retryNotBefore,
                                                                   TokenResolver resolveToken,
                                                                   std::shared_ptr<LibrarySyncClient> client,
                                                                   LibraryRefreshScheduler scheduler,
                                                                   CancellationToken cancellation)
{
    std::optional<QString> refreshedToken;
    bool renewed = false;
    // refreshedToken is captured by reference, so a result made after a renewal carries the new
    // token, even if the second attempt fails.
    const auto result = [&](ProviderSyncPhase phase, bool accepted, std::optional<double> notBefore = std::nullopt) {
        return TriggerResult{providerCode, std::move(phase), accepted, refreshedToken, notBefore};
    };
    for (;;) {
        const double now = scheduler.now();
        if (cancellation.isCancelled())
            throw CancellationError();
        // Not accepted: nothing has been sent yet, or the one request sent was refused for its
        // token.
        if (now >= deadline)
            co_return result(ProviderSyncPhase::timedOut(), false);
        // The window is handed back with the failure, because discoverAndSync forgets the limit of
        // a store whose result has none.
        if (retryNotBefore && now < *retryNotBefore)
            co_return result(ProviderSyncPhase::failed(), false, retryNotBefore);

        // Lambdas are named before they go into a co_await: g++ 12 destroys a temporary one
        // twice there.
        std::function<QCoro::Task<void>(CancellationToken)> request = [client, providerCode,
                                                                        token](CancellationToken inner) {
            return client->triggerSync(providerCode, token, std::move(inner));
        };
        std::exception_ptr failure;
        try {
            co_await withProviderDeadline<void>(deadline, scheduler, std::move(request), cancellation);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            // A success that comes at or after the deadline is still accepted: the service has the
            // request, so the next run should look for its outcome.
            const bool inTime = scheduler.now() < deadline;
            co_return result(inTime ? ProviderSyncPhase::syncing() : ProviderSyncPhase::timedOut(), true);
        }

        // Outcomes are classified outside the coroutine: g++ 12 mishandles co_return inside a
        // catch handler of a coroutine.
        const FailureKind kind = classify(failure);
        switch (kind.kind) {
        case FailureKind::cancellation:
            std::rethrow_exception(failure);
        case FailureKind::deadline:
            // The request may have arrived before the deadline cut it off, so it counts as
            // accepted and stays unresolved.
            co_return result(ProviderSyncPhase::timedOut(), true);
        case FailureKind::networkAmbiguous:
            // The connection broke with the outcome unknown. Polling will show whether the sync
            // ran, which avoids a second submission.
            co_return result(ProviderSyncPhase::syncing(), true);
        case FailureKind::rateLimited:
            // Without a retryAfter two seconds are assumed: at clock time 100 the store is blocked
            // until 102, and with a retryAfter of 30 until 130.
            co_return result(ProviderSyncPhase::failed(), false,
                             scheduler.now() + std::max(0.0, kind.retryAfter.value_or(2.0)));
        case FailureKind::forbidden:
            co_return result(ProviderSyncPhase::relinkRequired(), false);
        case FailureKind::schema:
            co_return result(ProviderSyncPhase::skipped(), false);
        case FailureKind::unauthorized:
            // The first rejection leaves the switch for the renewal below; a second one, with the
            // fresh token, is final.
            if (!renewed)
                break;
            co_return result(ProviderSyncPhase::failed(), false);
        case FailureKind::other:
            co_return result(ProviderSyncPhase::failed(), false);
        }

        renewed = true;
        std::function<QCoro::Task<QString>(CancellationToken)> renewal = [resolveToken, token](CancellationToken) {
            return resolveToken(token);
        };
        std::exception_ptr renewalFailure;
        QString fresh;
        try {
            fresh = co_await withProviderDeadline<QString>(deadline, scheduler, std::move(renewal), cancellation);
        } catch (...) {
            renewalFailure = std::current_exception();
        }
        // Cancellation goes on as an exception because it ends the whole run; a failed or late
        // renewal concerns this store alone. The sync was refused, so it is not accepted.
        if (renewalFailure) {
            const FailureKind renewal = classify(renewalFailure);
            if (renewal.kind == FailureKind::cancellation)
                std::rethrow_exception(renewalFailure);
            co_return TriggerResult{providerCode,
                                    renewal.kind == FailureKind::deadline ? ProviderSyncPhase::timedOut()
                                                                          : ProviderSyncPhase::failed(),
                                    false, std::nullopt, std::nullopt};
        }
        // The loop starts over with the new token and checks cancellation and the deadline again
        // before sending.
        token = fresh;
        refreshedToken = fresh;
    }
}

// ---- Snapshot polling --------------------------------------------------------------------------------

namespace {

// Carries the token that worked along with the snapshots, so the next poll does not start from a
// rejected one.
struct SnapshotReply
{
    QList<ProviderSyncSnapshot> snapshots;
    QString token;
};

// One poll, with one renewal of a rejected token.
QCoro::Task<SnapshotReply> requestSnapshots(std::shared_ptr<LibrarySyncClient> client, QString userId, QString token,
                                            TokenResolver resolveToken, CancellationToken cancellation)
{
    // No co_await inside braced initialisers: g++ 12 miscompiles them.
    bool rejected = false;
    QList<ProviderSyncSnapshot> snapshots;
    try {
        snapshots = co_await client->fetchSyncSnapshots(token, userId, cancellation);
    } catch (const LibrarySyncError &error) {
        if (error.kind() != LibrarySyncError::Kind::unauthorized)
            throw;
        rejected = true;
    }
    if (!rejected)
        co_return SnapshotReply{snapshots, token};
    // Errors from the renewal and the second request go to the caller, so an unauthorized error
    // that pollSyncSnapshots sees was not cured by renewing.
    const QString fresh = co_await resolveToken(token);
    snapshots = co_await client->fetchSyncSnapshots(fresh, userId, cancellation);
    co_return SnapshotReply{snapshots, fresh};
}

} // namespace

QCoro::Task<void> LibraryRefreshCoordinator::pollSyncSnapshots(std::shared_ptr<Run> run, StoreCodeSet pending,
                                                               std::map<QString, std::optional<QDateTime>> discoveredSyncDates,
                                                               double deadline)
{
    if (pending.empty())
        co_return;
    const double floor = m_configuration.initialPollInterval;
    const double ceiling = m_configuration.maximumPollInterval;
    // Grows the wait by half within the configured bounds. With a floor of 2 and a ceiling of 10
    // it runs 2, 3, 4.5, 6.75, 10. After a longer rate-limit wait, the next growth brings it back
    // to the ceiling.
    const auto grown = [floor, ceiling](double interval) { return std::min(std::max(interval * 1.5, floor), ceiling); };
    double interval = floor;
    bool firstCycle = true;

    for (;;) {
        ensureCurrent(*run);
        double now = m_scheduler.now();
        ensureCurrent(*run);
        // The first cycle does not give up here: if the triggers used up the time, the sleep is
        // skipped and the request is still attempted under the deadline.
        if (!firstCycle && now >= deadline) {
            markTimedOut(pending);
            co_return;
        }
        if (now < deadline) {
            // The last sleep is cut to the time left: with 3 seconds to go and an interval of
            // 6.75, it lasts 3.
            co_await m_scheduler.sleep(std::min(deadline - now, interval), run->cancellation.token());
            ensureCurrent(*run);
        }

        // Built anew in each cycle, so that it takes up a token renewed by the poll before.
        std::function<QCoro::Task<SnapshotReply>(CancellationToken)> request =
            [client = m_client, userId = run->context.userId, token = run->token,
             resolve = run->context.resolveToken](CancellationToken inner) {
                return requestSnapshots(client, userId, token, resolve, std::move(inner));
            };
        std::exception_ptr failure;
        SnapshotReply reply;
        try {
            reply = co_await withProviderDeadline<SnapshotReply>(deadline, m_scheduler, std::move(request),
                                                                 run->cancellation.token());
        } catch (...) {
            failure = std::current_exception();
        }

        if (!failure) {
            // The coroutine holds the run itself, so the token may be stored before the check; the
            // members below may not be touched until after it.
            run->token = reply.token;
            ensureCurrent(*run);
            now = m_scheduler.now();
            ensureCurrent(*run);
            // A reply exactly at the deadline still counts; a later one is discarded.
            if (now > deadline) {
                markTimedOut(pending);
                co_return;
            }
            // A good poll clears the warning of an earlier failed one, so a passing error does not
            // turn the run into a partial failure.
            setWarning(std::nullopt);
            std::map<QString, ProviderSyncSnapshot> latest;
            for (const ProviderSyncSnapshot &snapshot : reply.snapshots)
                latest.insert_or_assign(snapshot.providerCode, snapshot);
            StoreCodeSet complete;
            for (const QString &code : pending) {
                const auto found = latest.find(code);
                // A store without a snapshot or a sync date stays pending for the next cycle.
                if (found == latest.end() || !found->second.syncDate)
                    continue;
                const auto discovered = discoveredSyncDates.find(code);
                const bool undated = discovered == discoveredSyncDates.end() || !discovered->second;
                // With 10:00 at discovery, a snapshot of 10:00 is the old result and 10:01 is the
                // new one. Without a date at discovery, any date counts as new.
                if (undated || *found->second.syncDate > *discovered->second)
                    complete.insert(code);
            }
            // Finished codes were gathered in their own set because pending cannot be erased from
            // while it is being walked. Moving the baseline forward keeps the next run from taking
            // this same result for a newer one.
            for (const QString &code : complete) {
                const ProviderSyncSnapshot &snapshot = latest.at(code);
                setPhase(phaseOfSnapshot(snapshot), code);
                auto baselines = m_previousBaselines;
                baselines[code] = SyncBaseline{snapshot.syncDate};
                setPreviousBaselines(std::move(baselines));
                auto unresolved = m_unresolved;
                unresolved.erase(code);
                setUnresolved(std::move(unresolved));
                pending.erase(code);
            }
            interval = grown(interval);
        } else {
            const FailureKind kind = classify(failure);
            if (kind.kind == FailureKind::cancellation)
                std::rethrow_exception(failure);
            ensureCurrent(*run);
            switch (kind.kind) {
            case FailureKind::deadline:
                // The time ran out during the request; the stores are treated as in the check at
                // the top of the loop.
                markTimedOut(pending);
                co_return;
            case FailureKind::rateLimited:
                setWarning(localizedString(QStringLiteral("provider_sync_failed")));
                // A rate limit is waited out in full, past the usual ceiling.
                interval = std::max(interval, std::max(0.0, kind.retryAfter.value_or(5.0)));
                break;
            case FailureKind::unauthorized:
                setWarning(localizedString(QStringLiteral("provider_sync_failed")));
                // The codes stay unresolved, so the next run waits for these syncs instead of
                // submitting them again.
                setPhase(ProviderSyncPhase::failed(), pending);
                co_return;
            case FailureKind::forbidden: {
                setWarning(localizedString(QStringLiteral("provider_sync_relink_required")));
                setPhase(ProviderSyncPhase::relinkRequired(), pending);
                // Unlike after a rejected token, the submissions are forgotten here, so a later
                // refresh can submit them anew.
                auto unresolved = m_unresolved;
                for (const QString &code : pending)
                    unresolved.erase(code);
                setUnresolved(std::move(unresolved));
                co_return;
            }
            case FailureKind::schema:
                markSyncUnavailable();
                co_return;
            // Plain and ambiguous network failures both land here. A poll just reads, so it can be
            // repeated, after a longer wait.
            default:
                setWarning(failureText(failure));
                interval = grown(interval);
                break;
            }
        }
        if (pending.empty())
            co_return;
        firstCycle = false;
    }
}

// ---- State operations --------------------------------------------------------------------------------

QString LibraryRefreshCoordinator::failureText(const std::exception_ptr &error)
{
    // Picks the text by rethrowing: forbidden asks for a new link, schema says that syncing is
    // unavailable, and everything else gets the general message.
    try {
        std::rethrow_exception(error);
    } catch (const LibrarySyncError &syncError) {
        if (syncError.kind() == LibrarySyncError::Kind::forbidden)
            return localizedString(QStringLiteral("provider_sync_relink_required"));
        if (syncError.kind() == LibrarySyncError::Kind::schema)
            return localizedString(QStringLiteral("provider_sync_unavailable"));
    } catch (...) {
    }
    return localizedString(QStringLiteral("provider_sync_failed"));
}

void LibraryRefreshCoordinator::setPhase(const ProviderSyncPhase &phase, const QString &providerCode)
{
    // A code without a row is ignored. The signal goes out even if the phase is the same as
    // before.
    for (ProviderSyncProgress &row : m_state.providers) {
        if (row.providerCode == providerCode) {
            row.phase = phase;
            Q_EMIT stateChanged();
            return;
        }
    }
}

void LibraryRefreshCoordinator::setPhase(const ProviderSyncPhase &phase, const StoreCodeSet &providerCodes)
{
    for (const QString &code : providerCodes)
        setPhase(phase, code);
}

// Overwrites every row, finished ones included, since the sync service as a whole is treated as
// unusable. The warning makes the run end as partialFailure.
void LibraryRefreshCoordinator::markSyncUnavailable()
{
    setWarning(localizedString(QStringLiteral("provider_sync_unavailable")));
    for (ProviderSyncProgress &row : m_state.providers) {
        row.phase = ProviderSyncPhase::skipped();
        Q_EMIT stateChanged();
    }
}

// Also forgets the submissions, so the next full refresh queues these stores again. A store that
// timed out in syncProvider is different: it never reaches this method and stays unresolved if it
// was accepted.
void LibraryRefreshCoordinator::markTimedOut(const StoreCodeSet &providerCodes)
{
    setPhase(ProviderSyncPhase::timedOut(), providerCodes);
    auto unresolved = m_unresolved;
    for (const QString &code : providerCodes)
        unresolved.erase(code);
    setUnresolved(std::move(unresolved));
}

void LibraryRefreshCoordinator::assignState(FullLibraryRefreshState state)
{
    // An equal state sends no signal, so going idle twice is announced once.
    if (state == m_state)
        return;
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

// Unlike assignState, this setter and the two after it send the signal even when the value stays
// the same.
void LibraryRefreshCoordinator::setWarning(std::optional<QString> warning)
{
    m_state.warning = std::move(warning);
    Q_EMIT stateChanged();
}

void LibraryRefreshCoordinator::setStage(FullLibraryRefreshStage stage)
{
    m_state.stage = stage;
    Q_EMIT stateChanged();
}

void LibraryRefreshCoordinator::setFinalPhase(ProviderSyncPhase phase)
{
    m_state.finalPhase = std::move(phase);
    Q_EMIT stateChanged();
}

// Runs are compared by identity. Dropping the old one here does not free it while its coroutine
// still holds it.
void LibraryRefreshCoordinator::setActiveRun(std::shared_ptr<Run> run)
{
    if (run == m_activeRun)
        return;
    m_activeRun = std::move(run);
    Q_EMIT activeTaskChanged();
}

void LibraryRefreshCoordinator::setRetryNotBefore(std::map<QString, double> value)
{
    if (value == m_retryNotBefore)
        return;
    m_retryNotBefore = std::move(value);
    Q_EMIT retryNotBeforeChanged();
}

void LibraryRefreshCoordinator::setUnresolved(StoreCodeSet value)
{
    if (value == m_unresolved)
        return;
    m_unresolved = std::move(value);
    Q_EMIT unresolvedSubmissionProviderCodesChanged();
}

void LibraryRefreshCoordinator::setSelected(std::optional<StoreCodeSet> value)
{
    if (value == m_selected)
        return;
    m_selected = std::move(value);
    Q_EMIT selectedProviderCodesChanged();
}

// Stored and announced without a comparison, unlike the three setters above.
void LibraryRefreshCoordinator::setPreviousBaselines(std::map<QString, SyncBaseline> value)
{
    m_previousBaselines = std::move(value);
    Q_EMIT previousBaselinesChanged();
}

// From here on, runs started under an older number fail ensureCurrent and are ignored by
// handleFailure.
void LibraryRefreshCoordinator::bumpGeneration()
{
    ++m_generation;
    Q_EMIT generationChanged();
}

} // namespace veltrana
