/*
 * Runs whole library refreshes against a scripted client on simulated time, so that waits of a
 * minute cost nothing and can be compared exactly. A test scripts the client's answers, calls
 * start(), and lets runToEnd() advance the clock until the coordinator has no active task. The run
 * asks for a token, discovers stores, triggers syncs, polls, settles and imports, and the tests
 * read its state, the recorded sleeps and the client's call logs. Coordinator, clock and client
 * live through a test, so a second start() sees what the first run remembered; logs must be
 * cleared in between where only the later run matters.
 */
#include "VeltranaPhone/gfn/library/LibraryRefreshCoordinator.h"

#include "tests/gfn/library/LibraryTestSupport.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::ScriptedLibrarySyncClient;
using testing::SchedulerClock;
using Stage = FullLibraryRefreshStage;
using SyncKind = ProviderAccountSyncState::Kind;

// Three sync dates an hour apart: T0 is the usual date at discovery, T1 and T2 count as newer
// results.
const QDateTime T0 = QDateTime(QDate(2025, 12, 1), QTime(8, 0), Qt::UTC);
const QDateTime T1 = T0.addSecs(3600);
const QDateTime T2 = T0.addSecs(7200);

ProviderSyncSnapshot snapshot(const QString &code, std::optional<QDateTime> date, SyncKind kind = SyncKind::success,
                              std::optional<qint64> games = std::nullopt)
{
    // The record takes the game count before the state and the date, unlike the parameters here,
    // which put the date first because nearly each call gives one.
    return {code, games, {kind, std::nullopt}, date};
}

ConnectedGameLibrary library(const QString &code, bool sync, ProviderSyncSnapshot snap)
{
    ConnectedGameLibrary lib;
    lib.code = code;
    lib.displayName = code + QStringLiteral(" store");
    lib.accountDisplayName = QStringLiteral("player");
    lib.supportsSync = sync;
    lib.snapshot = std::move(snap);
    return lib;
}

// Builds the row expected for a store made by library(); both derive the same display and account
// names from the code, so whole rows can be compared.
ProviderSyncProgress row(const QString &code, ProviderSyncPhase phase)
{
    return {code, code + QStringLiteral(" store"), QStringLiteral("player"), std::move(phase)};
}

class LibraryRefreshRun : public ::testing::Test
{
protected:
    LibraryRefreshRun()
    {
        // Progress within a stage also emits stateChanged, so a stage is recorded only when it
        // differs from the last one. The list then shows transitions, not signals.
        QObject::connect(&coordinator, &LibraryRefreshCoordinator::stateChanged, [this] {
            if (stages.isEmpty() || stages.last() != coordinator.state().stage)
                stages.append(coordinator.state().stage);
        });
    }

    // A static coroutine that takes the fixture as a parameter: the pointer is kept in the
    // coroutine frame, whereas captures of a coroutine lambda would be gone once the lambda object
    // is destroyed.
    static QCoro::Task<QString> resolve(LibraryRefreshRun *self, std::optional<QString> rejected)
    {
        if (self->tokenFailure)
            std::rethrow_exception(self->tokenFailure);
        if (rejected) {
            // The rejected token is logged first, so the new number follows from the log size: the
            // first renewal makes the size 1 and returns token-2, the second returns token-3.
            self->renewals.append(*rejected);
            co_return QStringLiteral("token-%1").arg(self->renewals.size() + 1);
        }
        co_return QStringLiteral("token-1");
    }
    static QCoro::Task<LibraryImportResult> import(LibraryRefreshRun *self)
    {
        // Counted before the wait, so an import that later fails or is cancelled still shows up as
        // started.
        ++self->imports;
        // One simulated second, which is part of the expected end times. A configured failure is
        // thrown only after it, while the run is already in its importing stage.
        co_await testing::after(self->time.clock, 1.0, {});
        if (self->importFailure)
            std::rethrow_exception(self->importFailure);
        LibraryImportResult result = self->importResult;
        co_return result;
    }

    // Without arguments this is a full run over the discovered stores. The first set narrows the
    // selection, the second asks for a retry of just those stores.
    void start(std::optional<StoreCodeSet> codes = std::nullopt, std::optional<StoreCodeSet> retry = std::nullopt)
    {
        coordinator.startRefresh(
            QStringLiteral("user-1"), std::move(codes), std::move(retry),
            [this](std::optional<QString> rejected) { return resolve(this, std::move(rejected)); },
            [this] { return userCurrent; }, [this] { return import(this); });
    }
    // Gives false if the run is still active when runUntil() stops, hence the ASSERT_TRUE around
    // its calls: later checks would read an unfinished state.
    bool runToEnd() { return time.runUntil([this] { return !coordinator.hasActiveTask(); }); }
    const FullLibraryRefreshState &state() const { return coordinator.state(); }

    // Declaration order matters: client is built from time.clock, and coordinator from client and
    // time.scheduler(), so time has to be initialized first.
    SchedulerClock time;
    std::shared_ptr<ScriptedLibrarySyncClient> client = std::make_shared<ScriptedLibrarySyncClient>(time.clock);
    LibraryRefreshCoordinator coordinator{client, time.scheduler()};
    bool userCurrent = true;
    int imports = 0;
    std::exception_ptr importFailure;
    std::exception_ptr tokenFailure;
    LibraryImportResult importResult{40, {QStringLiteral("g1")}, {QStringLiteral("g9")}};
    QStringList renewals;
    QList<Stage> stages;
};

// Steam syncs (its newer date shows on the second poll), Epic is rate limited, GOG cannot sync.
TEST_F(LibraryRefreshRun, FullRunThenRetryRunThroughEveryStage)
{
    // One store for each outcome: a sync that succeeds, one that is refused at the trigger, and
    // one with supportsSync false that is not asked at all.
    client->discover = [](const QString &) {
        return QList<ConnectedGameLibrary>{
            library(QStringLiteral("STEAM"), true, snapshot(QStringLiteral("STEAM"), T0, SyncKind::success, 10)),
            library(QStringLiteral("EPIC"), true, snapshot(QStringLiteral("EPIC"), T0)),
            library(QStringLiteral("GOG"), false, snapshot(QStringLiteral("GOG"), std::nullopt, SyncKind::unknown))};
    };
    client->trigger[QStringLiteral("EPIC")] = [](const QString &) { throw LibrarySyncError::rateLimited(std::nullopt); };
    // Epic's unchanged T0 has no effect here, because its refused trigger has already settled its
    // row as failed. Steam reports 12 games from the start, but the count is taken only once the
    // date moves to T1.
    client->snapshots = [](const QString &, int poll) {
        return QList<ProviderSyncSnapshot>{
            snapshot(QStringLiteral("STEAM"), poll >= 2 ? T1 : T0, SyncKind::success, 12),
            snapshot(QStringLiteral("EPIC"), T0)};
    };

    start();
    // startRefresh() has entered its first stage and registered its task before it returns; no
    // event needs to be processed for that.
    EXPECT_EQ(state().stage, Stage::discovering);
    EXPECT_TRUE(coordinator.hasActiveTask());
    ASSERT_TRUE(runToEnd());

    EXPECT_EQ(stages, (QList<Stage>{Stage::discovering, Stage::syncing, Stage::settling, Stage::importing,
                                    Stage::partialFailure}));
    EXPECT_EQ(state().providers, (QList<ProviderSyncProgress>{row(QStringLiteral("STEAM"), ProviderSyncPhase::succeeded(12)),
                                                              row(QStringLiteral("EPIC"), ProviderSyncPhase::failed()),
                                                              row(QStringLiteral("GOG"), ProviderSyncPhase::skipped())}));
    // The final phase belongs to the import and carries its count of 40, apart from the 12 games
    // in Steam's own row.
    EXPECT_EQ(state().finalPhase, ProviderSyncPhase::succeeded(40));
    ASSERT_TRUE(state().summary);
    EXPECT_EQ(*state().summary, (LibraryRefreshSummary{1, 1, 1, 40, {QStringLiteral("g1")}, {QStringLiteral("g9")}}));
    EXPECT_FALSE(state().warning);
    // Failed and skipped rows are finished too: three rows plus the import make 4.
    EXPECT_EQ(state().completedStepCount(), 4);
    // Discovery 0.5 s, triggers 0.5 s; polls after 2 s and then 3 s; 5 s of settling.
    EXPECT_EQ(time.sleeps, (QList<double>{2.0, 3.0, 5.0}));
    // The first poll starts at 0.5 + 0.5 + 2 = 3.0. It takes 0.5 s, and after the 3 s wait the
    // second starts at 3.5 + 3 = 6.5.
    EXPECT_EQ(client->pollTimes, (QList<double>{3.0, 6.5})) << "polling stops once the newer sync shows";
    // The refusal arrives at 1.0 s and names no seconds, so a default of 2 s applies and the
    // window ends at 3.0 on the simulated clock.
    EXPECT_EQ(coordinator.retryNotBefore(), (std::map<QString, double>{{QStringLiteral("EPIC"), 3.0}}));
    // A refused trigger leaves nothing owed, and Steam's accepted one was answered by the newer
    // date.
    EXPECT_TRUE(coordinator.unresolvedSubmissionProviderCodes().empty());
    // The baseline moves on with the success. Left at T0, it would let the same T1 result pass for
    // a new one in a later run.
    EXPECT_EQ(coordinator.previousBaselines().at(QStringLiteral("STEAM")).syncDate, T1);
    EXPECT_EQ(imports, 1);
    EXPECT_EQ(time.clock.sleeperCount(), 0u) << "no trigger or deadline task outlives the run";

    // The retry run asks Epic again only; Steam keeps its earlier row.
    client->trigger.clear();
    // Discovery still lists the three stores; narrowing to Epic is up to the coordinator. By now
    // the clock is well past Epic's window at 3.0, so its trigger may be sent.
    client->discover = [](const QString &) {
        return QList<ConnectedGameLibrary>{
            library(QStringLiteral("STEAM"), true, snapshot(QStringLiteral("STEAM"), T1, SyncKind::success, 12)),
            library(QStringLiteral("EPIC"), true, snapshot(QStringLiteral("EPIC"), T0)),
            library(QStringLiteral("GOG"), false, snapshot(QStringLiteral("GOG"), std::nullopt, SyncKind::unknown))};
    };
    client->snapshots = [](const QString &, int) {
        return QList<ProviderSyncSnapshot>{snapshot(QStringLiteral("EPIC"), T2, SyncKind::success, 5)};
    };
    // Both logs are emptied so that the checks below cover the retry run alone.
    client->triggered.clear();
    stages.clear();
    start(std::nullopt, StoreCodeSet{QStringLiteral("EPIC")});
    ASSERT_TRUE(runToEnd());

    EXPECT_EQ(client->triggered, QStringList{QStringLiteral("EPIC")});
    EXPECT_EQ(stages, (QList<Stage>{Stage::discovering, Stage::syncing, Stage::settling, Stage::importing, Stage::completed}));
    EXPECT_EQ(state().providers, (QList<ProviderSyncProgress>{row(QStringLiteral("STEAM"), ProviderSyncPhase::succeeded(12)),
                                                              row(QStringLiteral("EPIC"), ProviderSyncPhase::succeeded(5)),
                                                              row(QStringLiteral("GOG"), ProviderSyncPhase::skipped())}));
    // The summary counts the kept rows as well: Steam from the first run and Epic from this one
    // give 2 successes, and GOG is still the 1 skipped.
    EXPECT_EQ(*state().summary, (LibraryRefreshSummary{2, 0, 1, 40, {QStringLiteral("g1")}, {QStringLiteral("g9")}}));
    EXPECT_EQ(state().completedStepCount(), 4);
    // A successful retry also removes the expired window, so the map holds only stores that were
    // refused last.
    EXPECT_TRUE(coordinator.retryNotBefore().empty());
    EXPECT_EQ(coordinator.previousBaselines().at(QStringLiteral("EPIC")).syncDate, T2);
}

TEST_F(LibraryRefreshRun, TriggerInsideItsRetryWindowSendsNothing)
{
    client->discover = [](const QString &) {
        return QList<ConnectedGameLibrary>{library(QStringLiteral("EPIC"), true, snapshot(QStringLiteral("EPIC"), T0))};
    };
    client->trigger[QStringLiteral("EPIC")] = [](const QString &) { throw LibrarySyncError::rateLimited(30.0); };
    start();
    ASSERT_TRUE(runToEnd());
    // The trigger is answered at 0.5 + 0.5 = 1.0 s, and the server's 30 s are added to that
    // moment, not to the start of the run.
    ASSERT_EQ(coordinator.retryNotBefore().at(QStringLiteral("EPIC")), 31.0);

    // A request would now succeed, so the failed row below can only come from the window that is
    // still open.
    client->trigger.clear();
    client->triggered.clear();
    start(std::nullopt, StoreCodeSet{QStringLiteral("EPIC")});
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(client->triggered.isEmpty());
    EXPECT_EQ(state().providers.at(0).phase, ProviderSyncPhase::failed());
    EXPECT_EQ(coordinator.retryNotBefore().at(QStringLiteral("EPIC")), 31.0) << "the open window carries over";
    EXPECT_EQ(state().stage, Stage::partialFailure);
}

TEST_F(LibraryRefreshRun, SelectionIsKeptByRetryRunsAndClearedByTheNextFullRun)
{
    client->discover = [](const QString &) {
        return QList<ConnectedGameLibrary>{library(QStringLiteral("STEAM"), true, snapshot(QStringLiteral("STEAM"), T0)),
                                           library(QStringLiteral("EPIC"), true, snapshot(QStringLiteral("EPIC"), T0))};
    };
    client->snapshots = [](const QString &, int) {
        return QList<ProviderSyncSnapshot>{snapshot(QStringLiteral("STEAM"), T1), snapshot(QStringLiteral("EPIC"), T1)};
    };
    start(StoreCodeSet{QStringLiteral("STEAM")});
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(state().providers.size(), 1);
    EXPECT_EQ(client->triggered, QStringList{QStringLiteral("STEAM")});

    // A retry passes no selection of its own, and the earlier one must survive it; otherwise Epic
    // would show up as a second row.
    start(std::nullopt, StoreCodeSet{QStringLiteral("STEAM")});
    EXPECT_EQ(coordinator.selectedProviderCodes(), StoreCodeSet{QStringLiteral("STEAM")});
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(state().providers.size(), 1);

    // An empty set and nullopt differ: the set selects no store, while nullopt stands for no
    // restriction.
    start(StoreCodeSet{});
    EXPECT_EQ(coordinator.selectedProviderCodes(), StoreCodeSet{});
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(state().providers.isEmpty()) << "an empty selection only discovers and imports";
    EXPECT_EQ(state().stage, Stage::completed);
    // Full, retry and empty-selection runs each import once.
    EXPECT_EQ(imports, 3);

    start();
    EXPECT_EQ(coordinator.selectedProviderCodes(), std::nullopt);
    ASSERT_TRUE(runToEnd());
}

TEST_F(LibraryRefreshRun, StartWhileActiveChangesNothing)
{
    start();
    const auto generation = coordinator.generation();
    // The second call is dropped whole, neither queued nor merged: its selection must not leak
    // into the active run, and an unchanged generation shows that no new run was begun.
    start(StoreCodeSet{QStringLiteral("X")});
    EXPECT_EQ(coordinator.generation(), generation);
    EXPECT_EQ(coordinator.selectedProviderCodes(), std::nullopt);
    ASSERT_TRUE(runToEnd());
}

TEST_F(LibraryRefreshRun, NoLinkedStoreImportsAtOnceAndOnlySkippedStoresNeverSettle)
{
    // No discover script is set, so the client reports no stores. The run goes from discovery to
    // import without the two stages in between.
    start();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(stages, (QList<Stage>{Stage::discovering, Stage::importing, Stage::completed}));
    EXPECT_EQ(*state().summary, (LibraryRefreshSummary{0, 0, 0, 40, {QStringLiteral("g1")}, {QStringLiteral("g9")}}));

    client->discover = [](const QString &) {
        return QList<ConnectedGameLibrary>{library(QStringLiteral("GOG"), false, snapshot(QStringLiteral("GOG"), T0)),
                                           library(QStringLiteral("EA"), false, snapshot(QStringLiteral("EA"), T0))};
    };
    time.sleeps.clear();
    start();
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(client->triggered.isEmpty());
    EXPECT_TRUE(time.sleeps.isEmpty()) << "nothing to poll, nothing to settle";
    // Stores that cannot sync are no failure, so skipped rows alone still let the run end as
    // completed.
    EXPECT_EQ(state().stage, Stage::completed);
    EXPECT_EQ(state().summary->skippedProviderCount, 2);
}

// The deadline wins over a trigger that hangs, and the polls after it send nothing.
TEST_F(LibraryRefreshRun, HangingTriggerLosesToTheDeadline)
{
    client->discover = [](const QString &) {
        return QList<ConnectedGameLibrary>{library(QStringLiteral("STEAM"), true, snapshot(QStringLiteral("STEAM"), T0)),
                                           library(QStringLiteral("EPIC"), true, snapshot(QStringLiteral("EPIC"), T0))};
    };
    // Steam's trigger is accepted at 1.0 s, but Epic's would answer only after 1000 s. Polling
    // waits for both, so one slow store uses up the time of the other.
    client->triggerDelay[QStringLiteral("EPIC")] = 1000.0;
    start();
    ASSERT_TRUE(runToEnd());

    // Syncing starts at 0.5 s, so the deadline is 60.5 s; the polls would start only then.
    EXPECT_EQ(time.now(), 60.5 + 5.0 + 1.0) << "deadline, settling, import";
    EXPECT_EQ(state().providers.at(0).phase, ProviderSyncPhase::timedOut());
    EXPECT_EQ(state().providers.at(1).phase, ProviderSyncPhase::timedOut());
    EXPECT_TRUE(client->pollTimes.isEmpty());
    // The one sleep is the settling: Steam's request was accepted, so its games may still be
    // arriving although no poll confirmed them.
    EXPECT_EQ(time.sleeps, QList<double>{5.0});
    EXPECT_EQ(state().stage, Stage::partialFailure);
    // Epic may still have been accepted: its result stays owed. Steam was polled and timed out.
    EXPECT_EQ(coordinator.unresolvedSubmissionProviderCodes(), StoreCodeSet{QStringLiteral("EPIC")});
    EXPECT_EQ(time.clock.sleeperCount(), 0u) << "the hanging trigger was cancelled";
}

TEST_F(LibraryRefreshRun, PollingGrowsItsIntervalAndStopsAtTheDeadline)
{
    client->discover = [](const QString &) {
        return QList<ConnectedGameLibrary>{library(QStringLiteral("STEAM"), true, snapshot(QStringLiteral("STEAM"), T0))};
    };
    client->snapshots = [](const QString &, int) {
        // Undated and equal dates never complete a store.
        return QList<ProviderSyncSnapshot>{snapshot(QStringLiteral("STEAM"), std::nullopt), snapshot(QStringLiteral("STEAM"), T0)};
    };
    start();
    ASSERT_TRUE(runToEnd());
    ASSERT_GE(time.sleeps.size(), 6);
    // Each wait is 1.5 times the last, capped at 5 s: 2, 3, 4.5, then 6.75 is cut to 5.
    EXPECT_EQ(time.sleeps.mid(0, 5), (QList<double>{2.0, 3.0, 4.5, 5.0, 5.0}));
    EXPECT_EQ(time.sleeps.last(), 5.0) << "settling";
    // With 0.5 s for each poll they start at 3.0, 6.5, 11.5 and then 5.5 s apart up to 55.5. A
    // further full wait from 56.0 would end at 61.0, past the deadline.
    for (double at : client->pollTimes)
        EXPECT_LT(at, 60.5);
    EXPECT_EQ(state().providers.at(0).phase, ProviderSyncPhase::timedOut());
    // A store that was polled up to the deadline is given up. It is no longer owed, so the next
    // run may send a new request instead of only polling.
    EXPECT_TRUE(coordinator.unresolvedSubmissionProviderCodes().empty());
    // Neither the undated nor the equal snapshot may move the baseline, or a later comparison
    // would start from a wrong date.
    EXPECT_EQ(coordinator.previousBaselines().at(QStringLiteral("STEAM")).syncDate, T0);
}

TEST_F(LibraryRefreshRun, PollFailuresByKind)
{
    // The first three kinds end the polling and settle the row; the others only delay the next
    // poll, which then succeeds with 3 games.
    struct Case
    {
        const char *name;
        std::function<void()> fail;
        ProviderSyncPhase finalRow;
        std::optional<QString> warning;
        // Tells whether the accepted request is still owed after the run. A rejected token or an
        // unsupported reply says nothing about the sync itself, while a refusal that asks for
        // relinking closes it.
        bool stillUnresolved;
        std::optional<double> secondSleep; // the wait before the second poll, when there is one
    };
    const QString failed = QStringLiteral("Failed");
    // The second wait would normally be 3 s, as after the server error. A stated 30 s replaces it,
    // and a rate limit without seconds goes to the 5 s cap.
    const Case cases[] = {
        {"rejected twice", [] { throw LibrarySyncError::unauthorized(); }, ProviderSyncPhase::failed(), failed, true, {}},
        {"forbidden", [] { throw LibrarySyncError::forbidden(); }, ProviderSyncPhase::relinkRequired(),
         QStringLiteral("Relink required"), false, {}},
        {"unsupported reply", [] { throw LibrarySyncError::schema(); }, ProviderSyncPhase::skipped(),
         QStringLiteral("Sync unavailable"), true, {}},
        {"rate limited for 30 s", [] { throw LibrarySyncError::rateLimited(30.0); }, ProviderSyncPhase::succeeded(3),
         std::nullopt, false, 30.0},
        {"rate limited without seconds", [] { throw LibrarySyncError::rateLimited(std::nullopt); },
         ProviderSyncPhase::succeeded(3), std::nullopt, false, 5.0},
        {"server error", [] { throw LibrarySyncError::httpStatus(500); }, ProviderSyncPhase::succeeded(3), std::nullopt,
         false, 3.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A clock, client and coordinator for each case, in place of the fixture's: baselines,
        // owed stores and poll counts from one case would change the next.
        SchedulerClock clock;
        auto scripted = std::make_shared<ScriptedLibrarySyncClient>(clock.clock);
        LibraryRefreshCoordinator refresh(scripted, clock.scheduler());
        scripted->discover = [](const QString &) {
            return QList<ConnectedGameLibrary>{library(QStringLiteral("STEAM"), true, snapshot(QStringLiteral("STEAM"), T0))};
        };
        QList<std::optional<QString>> warnings;
        scripted->snapshots = [&](const QString &, int poll) {
            // Taken before the script throws, so entry 1 is the warning left by the first poll, as
            // seen while the second one is in progress.
            warnings.append(refresh.state().warning);
            // The rejected-token case has to fail again with the renewed token; a failure on the
            // first call alone would be repaired by the renewal.
            if (poll == 1 || (c.finalRow.kind == ProviderSyncPhase::Kind::failed))
                c.fail();
            return QList<ProviderSyncSnapshot>{snapshot(QStringLiteral("STEAM"), T1, SyncKind::success, 3)};
        };
        int renewals = 0;
        refresh.startRefresh(
            QStringLiteral("u"), std::nullopt, std::nullopt,
            [&renewals](std::optional<QString> rejected) -> QCoro::Task<QString> {
                // The inner coroutine lambda captures nothing and gets the counter and the flag as
                // arguments, which are kept in its frame after the lambda object is gone.
                return [](int *count, bool renew) -> QCoro::Task<QString> {
                    if (renew)
                        ++*count;
                    co_return renew ? QStringLiteral("fresh") : QStringLiteral("first");
                }(&renewals, rejected.has_value());
            },
            [] { return true; },
            [] { return []() -> QCoro::Task<LibraryImportResult> { co_return LibraryImportResult{}; }(); });
        ASSERT_TRUE(clock.runUntil([&] { return !refresh.hasActiveTask(); }));

        EXPECT_EQ(refresh.state().providers.at(0).phase, c.finalRow);
        EXPECT_EQ(refresh.state().warning, c.warning);
        EXPECT_EQ(refresh.unresolvedSubmissionProviderCodes().contains(QStringLiteral("STEAM")), c.stillUnresolved);
        if (c.secondSleep) {
            // An ASSERT leaves the whole test, not just this round of the loop, but it has to
            // guard the index on the next line.
            ASSERT_GE(clock.sleeps.size(), 2);
            EXPECT_EQ(clock.sleeps.at(1), *c.secondSleep);
            ASSERT_EQ(warnings.size(), 2);
            EXPECT_EQ(warnings.at(1), failed) << "the failed poll's warning shows until the next answer";
        } else {
            // A rejected token costs two calls, the original and the one after renewal. The other
            // kinds that end polling are not repeated.
            EXPECT_EQ(scripted->pollTimes.size(), c.finalRow.kind == ProviderSyncPhase::Kind::failed ? 2 : 1);
        }
        if (c.finalRow.kind == ProviderSyncPhase::Kind::failed) {
            EXPECT_EQ(renewals, 1) << "one renewal inside the poll";
        }
    }
}

TEST_F(LibraryRefreshRun, AcceptedSyncStillOwedIsPolledWithoutANewRequest)
{
    client->discover = [](const QString &) {
        return QList<ConnectedGameLibrary>{library(QStringLiteral("STEAM"), true, snapshot(QStringLiteral("STEAM"), T0))};
    };
    // The trigger is accepted, then the poll is rejected with the first and the renewed token. The
    // request is therefore out, with its outcome unknown.
    client->snapshots = [](const QString &, int) -> QList<ProviderSyncSnapshot> { throw LibrarySyncError::unauthorized(); };
    start();
    ASSERT_TRUE(runToEnd());
    ASSERT_EQ(coordinator.unresolvedSubmissionProviderCodes(), StoreCodeSet{QStringLiteral("STEAM")});

    client->triggered.clear();
    client->snapshots = [](const QString &, int) {
        return QList<ProviderSyncSnapshot>{snapshot(QStringLiteral("STEAM"), T1, SyncKind::success, 7)};
    };
    time.sleeps.clear();
    // Discovery still shows T0, so the result stays owed and the store is polled. A second request
    // could start the same sync twice.
    start();
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(client->triggered.isEmpty());
    EXPECT_EQ(state().providers.at(0).phase, ProviderSyncPhase::succeeded(7));
    EXPECT_EQ(time.sleeps, (QList<double>{2.0, 5.0})) << "polled, then settled although nothing new was accepted";
    EXPECT_TRUE(coordinator.unresolvedSubmissionProviderCodes().empty());
}

TEST_F(LibraryRefreshRun, OwedSyncShowingNewerAtDiscoveryResolvesEvenWhenNotSelected)
{
    client->discover = [](const QString &) {
        return QList<ConnectedGameLibrary>{library(QStringLiteral("STEAM"), true, snapshot(QStringLiteral("STEAM"), T0))};
    };
    client->snapshots = [](const QString &, int) -> QList<ProviderSyncSnapshot> { throw LibrarySyncError::unauthorized(); };
    start();
    ASSERT_TRUE(runToEnd());
    ASSERT_EQ(coordinator.unresolvedSubmissionProviderCodes(), StoreCodeSet{QStringLiteral("STEAM")});

    // T1 is later than the T0 baseline of the owed request, which makes discovery itself the
    // answer.
    client->discover = [](const QString &) {
        return QList<ConnectedGameLibrary>{library(QStringLiteral("STEAM"), true, snapshot(QStringLiteral("STEAM"), T1))};
    };
    // With nothing selected there is no trigger and no poll, so only the discovery step can
    // resolve the store.
    start(StoreCodeSet{});
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(coordinator.unresolvedSubmissionProviderCodes().empty());
    EXPECT_EQ(coordinator.previousBaselines().at(QStringLiteral("STEAM")).syncDate, T1);
}

TEST_F(LibraryRefreshRun, OneUnsupportedTriggerMarksEveryRowSkipped)
{
    client->discover = [](const QString &) {
        return QList<ConnectedGameLibrary>{library(QStringLiteral("A"), true, snapshot(QStringLiteral("A"), T0)),
                                           library(QStringLiteral("B"), true, snapshot(QStringLiteral("B"), T0))};
    };
    // An unsupported reply is taken as a statement about the sync service, not about B alone, so
    // A's accepted request loses its row result too.
    client->trigger[QStringLiteral("B")] = [](const QString &) { throw LibrarySyncError::schema(); };
    start();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(state().providers.at(0).phase, ProviderSyncPhase::skipped());
    EXPECT_EQ(state().providers.at(1).phase, ProviderSyncPhase::skipped());
    EXPECT_EQ(state().warning, QStringLiteral("Sync unavailable"));
    EXPECT_EQ(time.sleeps, QList<double>{5.0}) << "no polling, but A was accepted so the library settles";
    // The rows look like those of stores that cannot sync, but here the stage is partialFailure,
    // because sync was tried and ended with a warning.
    EXPECT_EQ(state().stage, Stage::partialFailure);
}

TEST_F(LibraryRefreshRun, RejectedTokensAreRenewedOnceAndTheRenewedTokenIsKept)
{
    client->discover = [this](const QString &token) {
        // The client has already counted the current call, so 1 means the first discovery, made
        // with token-1. The repeat has to bring token-2.
        if (client->discoveries == 1)
            throw LibrarySyncError::unauthorized();
        EXPECT_EQ(token, QStringLiteral("token-2"));
        return QList<ConnectedGameLibrary>{library(QStringLiteral("A"), true, snapshot(QStringLiteral("A"), T0)),
                                           library(QStringLiteral("B"), true, snapshot(QStringLiteral("B"), T0))};
    };
    int bRejections = 0;
    client->trigger[QStringLiteral("B")] = [&bRejections](const QString &token) {
        // The token is tested first, so a call with token-3 leaves the counter alone. B rejects
        // token-2 once, which forces the second renewal.
        if (token == QStringLiteral("token-2") && bRejections++ == 0)
            throw LibrarySyncError::unauthorized();
    };
    QStringList pollTokens;
    client->snapshots = [&pollTokens](const QString &token, int) {
        pollTokens.append(token);
        return QList<ProviderSyncSnapshot>{snapshot(QStringLiteral("A"), T1), snapshot(QStringLiteral("B"), T1)};
    };
    start();
    ASSERT_TRUE(runToEnd());
    // The log holds the tokens handed back as rejected, not the new ones: two entries mean one
    // renewal in discovery and one in the trigger.
    EXPECT_EQ(renewals, (QStringList{QStringLiteral("token-1"), QStringLiteral("token-2")}));
    EXPECT_EQ(pollTokens, QStringList{QStringLiteral("token-3")}) << "the trigger's renewed token serves the polls";
    EXPECT_EQ(state().stage, Stage::completed);
}

TEST_F(LibraryRefreshRun, DiscoveryFailureStillImportsWithAWarning)
{
    client->discover = [](const QString &) -> QList<ConnectedGameLibrary> { throw LibrarySyncError::forbidden(); };
    start();
    ASSERT_TRUE(runToEnd());
    // Without a store list there is nothing to sync or settle, but the import does not depend on
    // it and still runs.
    EXPECT_EQ(stages, (QList<Stage>{Stage::discovering, Stage::importing, Stage::partialFailure}));
    EXPECT_EQ(state().warning, QStringLiteral("Relink required"));
    EXPECT_TRUE(state().providers.isEmpty());
    EXPECT_EQ(imports, 1);
}

TEST_F(LibraryRefreshRun, FailedImportOrTokenFailsTheRunKeepingItsRows)
{
    // A store that cannot sync gets its final row without any request, which leaves a finished row
    // to be kept when the import fails.
    client->discover = [](const QString &) {
        return QList<ConnectedGameLibrary>{library(QStringLiteral("A"), false, snapshot(QStringLiteral("A"), T0))};
    };
    importFailure = std::make_exception_ptr(std::runtime_error("reload failed"));
    start();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(state().stage, Stage::failed);
    // The state shows a general message; the exception's own text, "reload failed", does not reach
    // it.
    EXPECT_EQ(state().finalPhase, ProviderSyncPhase::failed(QStringLiteral("Library refresh failed")));
    EXPECT_EQ(state().providers.at(0).phase, ProviderSyncPhase::skipped());
    EXPECT_FALSE(state().summary);

    // A failed run can be dismissed; what was remembered stays.
    coordinator.dismissFinishedRun();
    // Dismissing clears the row, the final phase and the stage together, back to the idle value.
    EXPECT_EQ(state(), FullLibraryRefreshState::idle());

    tokenFailure = std::make_exception_ptr(std::runtime_error("no session"));
    start();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(state().stage, Stage::failed);
    // importFailure is still set, so the stage alone would not tell the two failures apart. The
    // count is still 1 from the first run, which shows that the token is fetched before discovery.
    EXPECT_EQ(client->discoveries, 1);
}

// Cancels, resets, dismissals and a change of account mid-run: the run leaves no stale write.
class LibraryRefreshInterruption : public LibraryRefreshRun
{
protected:
    void SetUp() override
    {
        client->discover = [](const QString &) {
            return QList<ConnectedGameLibrary>{library(QStringLiteral("STEAM"), true, snapshot(QStringLiteral("STEAM"), T0))};
        };
        // Keeps the run in syncing from 0.5 s to 10.5 s, long enough for a test to step in there.
        client->triggerDelay[QStringLiteral("STEAM")] = 10.0;
        client->snapshots = [](const QString &, int) {
            return QList<ProviderSyncSnapshot>{snapshot(QStringLiteral("STEAM"), T1, SyncKind::success, 2)};
        };
    }
    void runUntilStage(Stage stage)
    {
        // A failed ASSERT returns only from this helper. The test is marked as failed, but its
        // body goes on.
        ASSERT_TRUE(time.runUntil([&] { return state().stage == stage; }));
    }
};

TEST_F(LibraryRefreshInterruption, ResetMidRunIsIdleAtOnceAndTheOldRunNeverTouchesTheNext)
{
    start();
    runUntilStage(Stage::syncing);
    // The reset takes effect within the call, while the old coroutine is still suspended and
    // learns of it only when events are processed.
    coordinator.cancel(true);
    EXPECT_EQ(state(), FullLibraryRefreshState::idle());
    EXPECT_FALSE(coordinator.hasActiveTask());

    // A new run starts before the old one has even noticed.
    client->triggerDelay.clear();
    start();
    ASSERT_TRUE(coordinator.hasActiveTask());
    // Lets the old run notice its cancellation while the new one is active. Its cleanup must check
    // that it still is the current run.
    testing::drainEvents();
    EXPECT_TRUE(coordinator.hasActiveTask()) << "the stale run must not clear the new run's task";
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(state().stage, Stage::completed);
    // One import, made by the second run; the first has to stop without reaching its own.
    EXPECT_EQ(imports, 1);
    EXPECT_EQ(time.clock.sleeperCount(), 0u);
}

TEST_F(LibraryRefreshInterruption, CancelWithoutResetKeepsWhatWasRemembered)
{
    start();
    // By this stage the poll has already accepted T1 as Steam's new baseline, which is what the
    // cancel must not throw away.
    runUntilStage(Stage::settling);
    const auto baselines = coordinator.previousBaselines();
    coordinator.cancel(false);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(state().stage, Stage::settling) << "whoever cancelled owns the state";
    EXPECT_EQ(imports, 0);
    EXPECT_EQ(coordinator.previousBaselines().at(QStringLiteral("STEAM")).syncDate, T1);
}

TEST_F(LibraryRefreshInterruption, AccountChangeDuringSettlingReturnsToIdle)
{
    start();
    runUntilStage(Stage::settling);
    // No signal announces the change. The run has to ask again after the settling wait, before it
    // imports into what is by then another account.
    userCurrent = false;
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(state(), FullLibraryRefreshState::idle());
    EXPECT_EQ(imports, 0);
}

TEST_F(LibraryRefreshInterruption, DismissIsRefusedWhileSyncing)
{
    start();
    runUntilStage(Stage::syncing);
    const auto generation = coordinator.generation();
    coordinator.dismissFinishedRun();
    // A refused dismissal must not raise the generation either, since the active run would then
    // look stale and stop.
    EXPECT_EQ(coordinator.generation(), generation);
    EXPECT_EQ(state().stage, Stage::syncing);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(state().stage, Stage::completed);
}

TEST_F(LibraryRefreshInterruption, CancellationWhileCurrentMarksInterruptedRowsFailed)
{
    // A cancellation the run did not ask for (the token function gave up) while the account is
    // still current: unfinished rows end failed.
    client->triggerDelay.clear();
    client->trigger[QStringLiteral("STEAM")] = [](const QString &) {};
    client->snapshots = [](const QString &, int) -> QList<ProviderSyncSnapshot> { throw CancellationError(); };
    start();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(state().stage, Stage::failed);
    EXPECT_EQ(state().providers.at(0).phase, ProviderSyncPhase::failed());
    EXPECT_EQ(state().finalPhase, ProviderSyncPhase::failed(QStringLiteral("Library refresh failed")));
    // Steam's failed row and the failed final phase each count as a finished step.
    EXPECT_EQ(state().completedStepCount(), 2);
}

TEST_F(LibraryRefreshInterruption, DestroyingTheCoordinatorEndsItsRun)
{
    // A coordinator of its own, because the fixture's lives until the test ends. It shares the
    // fixture's client and clock, so leftover waits can be seen there.
    auto owned = std::make_unique<LibraryRefreshCoordinator>(client, time.scheduler());
    owned->startRefresh(
        QStringLiteral("u"), std::nullopt, std::nullopt,
        [](std::optional<QString>) { return []() -> QCoro::Task<QString> { co_return QStringLiteral("t"); }(); },
        [] { return true; }, [this] { return import(this); });
    ASSERT_TRUE(time.runUntil([&] { return owned->state().stage == Stage::syncing; }));
    owned.reset();
    // The condition is never met, so the clock is driven up to the given limit and a surviving run
    // would get its chance to import. The false result is expected and not checked.
    time.runUntil([] { return false; }, 50);
    EXPECT_EQ(time.clock.sleeperCount(), 0u);
    EXPECT_EQ(imports, 0);
}

} // namespace
} // namespace veltrana
