/*
 * Checks the value types that describe a refresh, without running one: how many steps a state
 * counts as done, what makes two states equal, when a snapshot is newer than a baseline, and which
 * row phase a snapshot leads to. The states and snapshots are built by hand, so the tests need
 * neither clock nor client.
 */
#include "VeltranaPhone/gfn/library/LibraryRefreshRecords.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using Kind = ProviderSyncPhase::Kind;

// The names are fillers here; a test varies only the code and the phase.
ProviderSyncProgress row(const QString &code, ProviderSyncPhase phase)
{
    return {code, code, std::nullopt, std::move(phase)};
}

TEST(LibraryRefreshRecords, CompletedStepsCountFinishedRowsAndTheImport)
{
    struct Case
    {
        const char *name;
        FullLibraryRefreshStage stage;
        QList<ProviderSyncProgress> rows;
        ProviderSyncPhase finalPhase;
        int expected;
    };
    // A row counts once its phase is final, whether good or bad, and the import adds one when
    // finalPhase is final. Two finished rows plus the import give 3; a skipped row with the import
    // still syncing gives 1. Idle gives 0 whatever the rest holds.
    const Case cases[] = {
        {"idle ignores its rows", FullLibraryRefreshStage::idle, {row("A", ProviderSyncPhase::succeeded(1))},
         ProviderSyncPhase::succeeded(1), 0},
        {"discovering, nothing yet", FullLibraryRefreshStage::discovering, {}, ProviderSyncPhase::queued(), 0},
        {"one skipped row, import running", FullLibraryRefreshStage::importing,
         {row("A", ProviderSyncPhase::skipped())}, ProviderSyncPhase::syncing(), 1},
        {"two finished rows and the import", FullLibraryRefreshStage::completed,
         {row("A", ProviderSyncPhase::succeeded(3)), row("B", ProviderSyncPhase::timedOut())},
         ProviderSyncPhase::succeeded(9), 3},
        {"interrupted run", FullLibraryRefreshStage::failed,
         {row("A", ProviderSyncPhase::failed()), row("B", ProviderSyncPhase::failed())},
         ProviderSyncPhase::failed(QStringLiteral("Library refresh failed")), 3},
        {"unfinished rows do not count", FullLibraryRefreshStage::syncing,
         {row("A", ProviderSyncPhase::requesting()), row("B", ProviderSyncPhase::syncing()),
          row("C", ProviderSyncPhase::relinkRequired())},
         ProviderSyncPhase::queued(), 1},
    };
    for (const Case &c : cases) {
        FullLibraryRefreshState state{c.stage, c.rows, c.finalPhase, std::nullopt, std::nullopt};
        EXPECT_EQ(state.completedStepCount(), c.expected) << c.name;
    }
}

TEST(LibraryRefreshRecords, EqualityFollowsPayloadsAndOrder)
{
    // An unknown game count is not the same as a count of zero, so the two must not compare equal.
    EXPECT_NE(ProviderSyncPhase::succeeded(std::nullopt), ProviderSyncPhase::succeeded(0));
    EXPECT_EQ(ProviderSyncPhase::failed(), ProviderSyncPhase::failed());
    EXPECT_NE(ProviderSyncPhase::failed(), ProviderSyncPhase::failed(QStringLiteral("x")));

    FullLibraryRefreshState a;
    a.stage = FullLibraryRefreshStage::syncing;
    a.providers = {row("A", ProviderSyncPhase::queued()), row("B", ProviderSyncPhase::queued())};
    FullLibraryRefreshState b = a;
    // The rows are an ordered list: the same two in another order make a different state.
    std::swap(b.providers[0], b.providers[1]);
    EXPECT_NE(a, b);

    // The game ids compare without regard to order, so g1, g2 equals g2, g1.
    LibraryRefreshSummary s1{1, 0, 0, 5, {QStringLiteral("g1"), QStringLiteral("g2")}, {}};
    LibraryRefreshSummary s2{1, 0, 0, 5, {QStringLiteral("g2"), QStringLiteral("g1")}, {}};
    EXPECT_EQ(s1, s2);
    // A default-constructed state has to be the idle one, because code may use either for "no
    // run".
    EXPECT_EQ(FullLibraryRefreshState::idle(), FullLibraryRefreshState{});
}

TEST(LibraryRefreshRecords, SnapshotIsNewerOnlyWhenDatedAndStrictlyLater)
{
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const auto snapshot = [](std::optional<QDateTime> date) {
        return ProviderSyncSnapshot{QStringLiteral("STEAM"), std::nullopt, {}, date};
    };
    // An equal date is the result already known; treating it as newer would end a poll before the
    // new sync is there.
    EXPECT_FALSE(SyncBaseline{t0}.isOlderThan(snapshot(t0)));
    EXPECT_TRUE(SyncBaseline{t0}.isOlderThan(snapshot(t0.addSecs(1))));
    EXPECT_FALSE(SyncBaseline{t0}.isOlderThan(snapshot(t0.addSecs(-1))));
    // With no earlier date, any dated snapshot is news. An undated one proves nothing, even
    // against an empty baseline.
    EXPECT_TRUE(SyncBaseline{}.isOlderThan(snapshot(t0)));
    EXPECT_FALSE(SyncBaseline{}.isOlderThan(snapshot(std::nullopt)));
    EXPECT_FALSE(SyncBaseline{t0}.isOlderThan(snapshot(std::nullopt)));
}

TEST(LibraryRefreshRecords, SnapshotStatesMapToRowPhases)
{
    // The count defaults to nullopt and the date is left out, since the state kind alone chooses
    // the phase; only success carries the count over.
    const auto phase = [](ProviderAccountSyncState::Kind kind, std::optional<qint64> count = std::nullopt) {
        return phaseOfSnapshot({QStringLiteral("X"), count, {kind, std::nullopt}, std::nullopt});
    };
    using S = ProviderAccountSyncState::Kind;
    EXPECT_EQ(phase(S::success, 12), ProviderSyncPhase::succeeded(12));
    // Both kinds need the user to link the account again, so they share a phase apart from plain
    // failure.
    EXPECT_EQ(phase(S::denied), ProviderSyncPhase::relinkRequired());
    EXPECT_EQ(phase(S::profileNotCreated), ProviderSyncPhase::relinkRequired());
    EXPECT_EQ(phase(S::failed), ProviderSyncPhase::failed());
    // A state that is not understood must not pass for a success.
    EXPECT_EQ(phase(S::unknown), ProviderSyncPhase::failed());
}

} // namespace
} // namespace veltrana
