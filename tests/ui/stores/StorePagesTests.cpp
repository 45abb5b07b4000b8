/*
 * Checks the store rows, the refresh sheet and the install-to-play page, partly through their
 * models alone and partly through the QML views drawn from them. Expected texts are looked up by
 * key, so the tests fix which message appears rather than its wording. Refresh tests push states
 * into a FakeRefreshRun and read the sheet or the recorded actions, while install-to-play tests
 * hold each membership read open until they answer it. After such an answer the event loop has to
 * run before the page shows the result.
 */
#include "StoreFakes.h"

#include "VeltranaPhone/localization/PrintfFormat.h"
#include "VeltranaPhone/ui/stores/InstallToPlayPageModel.h"
#include "VeltranaPhone/ui/stores/LibraryRefreshProgressModel.h"
#include "VeltranaPhone/ui/stores/StoreConnectionsPageModel.h"
#include "VeltranaPhone/ui/stores/StoresText.h"

#include "tests/support/TaskTesting.h"
#include "tests/ui/signin/QRDecoding.h"
#include "tests/ui/settings/SettingsQuick.h"

#include <QAbstractItemModelTester>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

#include <deque>

// A statically linked QML module has to be referenced from code, or its plugin is not registered
// and the imports in the inline scenes below cannot be resolved.
Q_IMPORT_QML_PLUGIN(Veltrana_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_SignInPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_NavigationPlugin)
// The settings show the stream health section, drawn by the overlay module.
Q_IMPORT_QML_PLUGIN(Veltrana_StreamOverlayPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_StoresPlugin)

using namespace veltrana;
using veltrana::test::FakeRefreshRun;
using veltrana::test::RecordingStoreActions;
using veltrana::test::row;

namespace {

using Stage = FullLibraryRefreshStage;
using Phase = ProviderSyncPhase;

// An empty argument list takes the plain lookup, so a key without placeholders does not go through
// formatting.
QString t(const char *key, const QVariantList &args = {})
{
    return args.isEmpty() ? storesText(key) : storesText(key, args);
}

// ---- Store rows ----

StoreConnection store(bool linking, bool connected, bool reconnect, bool sync, bool autoSignIn = false)
{
    // The identity is fixed to Steam. A test that needs a second store copies this shape and
    // changes the code, since that is how a list update names the store being worked on.
    StoreConnection s;
    s.code = QStringLiteral("STEAM");
    s.displayName = QStringLiteral("Steam");
    s.supportsLinking = linking;
    s.isConnected = connected;
    s.requiresReconnect = reconnect;
    s.supportsSync = sync;
    s.supportsAutomaticSignIn = autoSignIn;
    return s;
}

// The flags are given in the order linking, connected, reconnect, sync, automatic sign-in. With
// store(true, true, true, true) the store is connected but wants a reconnect, so it offers connect
// under the reconnect label and disconnect, yet no resync. Without linking no button shows,
// whatever the connected and sync flags say.
TEST(StoreRows, StatusButtonsAndFooterFollowTheStoresFlags)
{
    using M = StoreConnectionListModel;
    const QString dot = QStringLiteral(" \u00B7 ");
    const struct
    {
        const char *name;
        StoreConnection store;
        QString status, footer;
        bool connect, resync, disconnect;
        QString connectText;
    } cases[] = {
        {"no linking, even connected", store(false, true, false, true), t("store_sign_in_when_launching"),
         t("store_linking_unavailable"), false, false, false, t("connect_store")},
        {"connected, needs a reconnect", store(true, true, true, true), t("provider_sync_relink_required"),
         t("store_library_sync") + dot + t("store_sign_in_when_launching"), true, false, true, t("reconnect_store")},
        {"connected without sync", store(true, true, false, false, true), t("connected"), t("store_automatic_sign_in"),
         false, false, true, t("connect_store")},
        {"connected with sync", store(true, true, false, true), t("connected"),
         t("store_library_sync") + dot + t("store_sign_in_when_launching"), false, true, true, t("connect_store")},
        {"not connected", store(true, false, false, true), t("disconnected"),
         t("store_library_sync") + dot + t("store_sign_in_when_launching"), true, false, false, t("connect_store")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        M list;
        // Created before the update so that it watches the rows arrive. In fatal mode a model that
        // breaks the item model contract aborts the run instead of only logging a warning.
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
        list.update({c.store}, std::nullopt);
        const QModelIndex first = list.index(0);
        EXPECT_EQ(list.data(first, M::StatusTextRole).toString(), c.status);
        EXPECT_EQ(list.data(first, M::CapabilityTextRole).toString(), c.footer);
        EXPECT_EQ(list.data(first, M::ShowsConnectRole).toBool(), c.connect);
        EXPECT_EQ(list.data(first, M::ShowsResyncRole).toBool(), c.resync);
        EXPECT_EQ(list.data(first, M::ShowsDisconnectRole).toBool(), c.disconnect);
        // The label matters only where the button shows; in the other cases connectText is just a
        // filler.
        if (c.connect) {
            EXPECT_EQ(list.data(first, M::ConnectTextRole).toString(), c.connectText);
        }
    }
}

// Starts without a snapshot, then adds one that satisfies the conditions and breaks them one at a
// time. The kind is put back to success before supportsSync is cleared, so the last empty text can
// only come from the missing sync support.
TEST(StoreRows, TheSyncedLineNeedsASuccessfulSnapshotWithACount)
{
    StoreConnection linked = store(true, true, false, true);
    EXPECT_EQ(StoreConnectionListModel::syncedText(linked), QString());
    linked.snapshot = ProviderSyncSnapshot{QStringLiteral("STEAM"), 12, {ProviderAccountSyncState::Kind::success, {}}, {}};
    EXPECT_EQ(StoreConnectionListModel::syncedText(linked), t("provider_sync_succeeded_count", {12}));
    linked.isExpired = true; // looks the same
    EXPECT_EQ(StoreConnectionListModel::syncedText(linked), t("provider_sync_succeeded_count", {12}));
    linked.snapshot->state.kind = ProviderAccountSyncState::Kind::failed;
    EXPECT_EQ(StoreConnectionListModel::syncedText(linked), QString());
    linked.snapshot->state.kind = ProviderAccountSyncState::Kind::success;
    linked.supportsSync = false;
    EXPECT_EQ(StoreConnectionListModel::syncedText(linked), QString());
}

TEST(StoreRows, OnlyTheRowsThatChangeAreReported)
{
    StoreConnectionListModel list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    StoreConnection steam = store(true, false, false, true);
    StoreConnection epic = store(true, false, false, false);
    epic.code = QStringLiteral("EPIC");
    list.update({steam, epic}, std::nullopt);
    std::vector<int> changed;
    int resets = 0;
    // Connected after the first update, so filling the list is not recorded. Only the first row of
    // each reported range is kept, which is enough while changes are reported row by row.
    QObject::connect(&list, &QAbstractItemModel::dataChanged, [&](const QModelIndex &from) { changed.push_back(from.row()); });
    QObject::connect(&list, &QAbstractItemModel::modelReset, [&] { ++resets; });

    list.update({steam, epic}, QStringLiteral("EPIC")); // a flow starts on Epic: its spinner shows
    EXPECT_EQ(changed, std::vector<int>{1});
    EXPECT_TRUE(list.data(list.index(1), StoreConnectionListModel::IsWorkingRole).toBool());
    steam.isConnected = true;
    list.update({steam, epic}, std::nullopt);
    // The list of changes is not cleared between updates. The first 1 is Epic's spinner starting;
    // then 0 is Steam becoming connected and the second 1 is Epic's spinner stopping, because the
    // update no longer names a working store.
    EXPECT_EQ(changed, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(resets, 0);
}

// ---- The refresh sheet ----

FullLibraryRefreshState runState(Stage stage, QList<ProviderSyncProgress> rows = {},
                                 Phase finalPhase = Phase::queued(), std::optional<QString> warning = {})
{
    // Defaults describe a run whose import has not begun: no rows, a queued final phase and no
    // warning. A test that needs a summary sets it on the returned state.
    FullLibraryRefreshState s;
    s.stage = stage;
    s.providers = std::move(rows);
    s.finalPhase = std::move(finalPhase);
    s.warning = std::move(warning);
    return s;
}

// The total is one step for each row plus one for the final import. Three rows with one succeeded,
// one syncing and one skipped give 2 done of 4, as a skipped row counts as done and the import is
// still queued. A timed-out row also counts as done, so with a succeeded import it gives 2 of 2
// and still offers a retry.
TEST(RefreshSheet, StepsRetryAndNoticesFollowTheRun)
{
    // Having no rows is not enough for this notice: while discovering, the stores may still be
    // found. It appears once a later stage has no rows or only skipped ones. A warning changes
    // that, giving the unavailable notice when there are no rows and no notice when the rows were
    // skipped.
    const QString noLibraries = t("no_connected_libraries");
    const QString unavailable = t("provider_sync_unavailable");
    const struct
    {
        const char *name;
        FullLibraryRefreshState state;
        int done, total;
        bool retry;
        QString notice;
    } cases[] = {
        {"discovering, no rows yet", runState(Stage::discovering), 0, 1, false, {}},
        {"three rows syncing",
         runState(Stage::syncing, {row("A", Phase::succeeded(std::nullopt)), row("B", Phase::syncing()), row("C", Phase::skipped())}),
         2, 4, false, {}},
        {"a timed-out row after the run",
         runState(Stage::partialFailure, {row("A", Phase::timedOut())}, Phase::succeeded(3)), 2, 2, true, {}},
        {"a relink alone is no failure to retry",
         runState(Stage::completed, {row("A", Phase::relinkRequired())}, Phase::succeeded(3)), 2, 2, false, {}},
        {"a failed import", runState(Stage::failed, {}, Phase::failed(QStringLiteral("x"))), 1, 1, true, noLibraries},
        {"no store found", runState(Stage::syncing), 0, 1, false, noLibraries},
        {"sync unavailable", runState(Stage::importing, {}, Phase::queued(), QStringLiteral("down")), 0, 1, false, unavailable},
        {"every row skipped", runState(Stage::syncing, {row("A", Phase::skipped())}), 1, 2, false, noLibraries},
        {"every row skipped with a warning",
         runState(Stage::syncing, {row("A", Phase::skipped())}, Phase::queued(), QStringLiteral("w")), 1, 2, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeRefreshRun run;
        RecordingStoreActions actions;
        // The state is in place before the sheet is built, so these cases check what a sheet shows
        // when it opens onto a run already under way, without relying on a change signal.
        run.set(c.state);
        LibraryRefreshProgressModel sheet(&run, &actions);
        EXPECT_EQ(sheet.completedStepCount(), c.done);
        EXPECT_EQ(sheet.totalStepCount(), c.total);
        EXPECT_EQ(sheet.stepsText(), t("refresh_progress_steps", {c.done, c.total}));
        EXPECT_EQ(sheet.hasRetryableFailures(), c.retry);
        // The focus target follows the same condition as the retry button, so focus is never sent
        // to a button that is not offered.
        EXPECT_EQ(sheet.defaultHeaderFocus(), c.retry ? QStringLiteral("retry") : QStringLiteral("dismiss"));
        EXPECT_EQ(sheet.providersNotice(), c.notice);
    }
}

TEST(RefreshSheet, PhasesReadAsTheRowsShowThem)
{
    EXPECT_EQ(phaseText(Phase::succeeded(250)), t("provider_sync_succeeded_count", {250}));
    // A success without a count has its own text and does not read as zero games.
    EXPECT_EQ(phaseText(Phase::succeeded(std::nullopt)), t("provider_sync_succeeded"));
    EXPECT_EQ(phaseText(Phase::queued()), t("provider_sync_queued"));
    EXPECT_EQ(phaseText(Phase::skipped()), t("provider_sync_unavailable"));

    FakeRefreshRun run;
    run.set(runState(Stage::partialFailure,
                     {row("A", Phase::failed(QString()), QStringLiteral("gamer")), row("B", Phase::failed(QStringLiteral("boom")))}));
    // The actions may be null here because the test only reads rows and does not press anything.
    LibraryRefreshProgressModel sheet(&run, nullptr);
    auto *rows = sheet.providerRows();
    QAbstractItemModelTester tester(rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    using R = ProviderSyncRowsModel;
    // The label joins the store name and the account, while the value joins the phase and its
    // message. The first row's failure has an empty message, so its value is the phase text alone
    // with no trailing comma; the second adds ", boom".
    EXPECT_EQ(rows->data(rows->index(0), R::AccessibilityLabelRole).toString(), QStringLiteral("A Store, gamer"));
    EXPECT_EQ(rows->data(rows->index(0), R::AccessibilityValueRole).toString(), t("provider_sync_failed"));
    EXPECT_EQ(rows->data(rows->index(1), R::AccessibilityValueRole).toString(),
              t("provider_sync_failed") + QStringLiteral(", boom"));
}

// Walks one sheet through an active and then a finished run, because closing means something
// different in each: the first only hides the sheet, the second also returns the run to idle.
TEST(RefreshSheet, ClosingClearsOnlyAFinishedRun)
{
    FakeRefreshRun run;
    RecordingStoreActions actions;
    LibraryRefreshProgressModel sheet(&run, &actions);
    int closes = 0;
    QObject::connect(&sheet, &LibraryRefreshProgressModel::closeRequested, [&] { ++closes; });

    run.set(runState(Stage::settling));
    // The run is still settling, so the sheet may close but must not ask for the run to be
    // cleared; otherwise the work in progress would lose its state.
    sheet.dismiss();
    EXPECT_EQ(run.dismissals, 0);
    EXPECT_EQ(run.state().stage, Stage::settling);
    run.set(runState(Stage::failed, {row("A", Phase::failed())}));
    sheet.retryFailed();
    EXPECT_EQ(actions.asked, QStringList{QStringLiteral("retry")});
    sheet.dismiss();
    EXPECT_EQ(run.dismissals, 1);
    EXPECT_EQ(run.state().stage, Stage::idle);
    // One close for each of the two dismiss calls. Retrying in between adds none, so the sheet
    // stays open to show the retried run.
    EXPECT_EQ(closes, 2);
}

TEST(RefreshSheet, RefreshLibraryStartsARunOnlyFromIdle)
{
    FakeRefreshRun run;
    RecordingStoreActions actions;
    // The same recorder serves the three passes, so a press during syncing or after completion
    // would leave a second entry in asked.
    for (const Stage stage : {Stage::idle, Stage::syncing, Stage::completed}) {
        run.set(runState(stage));
        pressRefreshLibrary(actions, run);
    }
    // A running run is shown, not doubled; a finished one is shown until its sheet clears it.
    EXPECT_EQ(actions.asked, QStringList{QStringLiteral("refresh")});
}

TEST(RefreshSheet, ShowsAFinishedRunWithItsSummary)
{
    FakeRefreshRun run;
    RecordingStoreActions actions;
    auto state = runState(Stage::partialFailure,
                          {row("STEAM", Phase::succeeded(42), QStringLiteral("player-one")), row("EPIC", Phase::timedOut())},
                          Phase::succeeded(250), QStringLiteral("Epic Games did not answer in time."));
    state.summary = LibraryRefreshSummary{1, 1, 0, 250, {QStringLiteral("g1"), QStringLiteral("g2")}, {QStringLiteral("g3")}};
    run.set(state);
    LibraryRefreshProgressModel sheet(&run, &actions);
    // The model is handed over as a plain QObject pointer, which the view reads through its
    // properties. The scene is declared after sheet, run and actions, so it is destroyed first and
    // its bindings do not outlive the objects they read.
    test::QuickScene scene(R"(
        import QtQuick
        import Veltrana.Stores
        LibraryRefreshProgressView { }
    )", {{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject *>(&sheet))}}, QSize(900, 1000));
    ASSERT_TRUE(scene.root());
    QQuickItem *retry = scene.waitFor(QStringLiteral("libraryRefreshRetryFailedButton"));
    ASSERT_TRUE(retry);
    EXPECT_TRUE(scene.item(QStringLiteral("libraryRefreshDoneButton")));
    // Focus reaches the button some time after the view is built. The Return key below goes to
    // whatever has focus, so sending it earlier could press nothing.
    ASSERT_TRUE(veltrana::testing::processEventsUntil([&] { return retry->hasActiveFocus(); }, std::chrono::seconds(2)));
    ASSERT_TRUE(scene.item(QStringLiteral("libraryRefreshSummary")));
    ASSERT_TRUE(scene.item(QStringLiteral("libraryRefreshWarning")));
    EXPECT_TRUE(scene.item(QStringLiteral("libraryRefreshProvider.EPIC")));
    scene.shoot(QStringLiteral("library-refresh-partial-failure.png"));

    scene.key(Qt::Key_Return); // retry
    EXPECT_EQ(actions.asked, QStringList{QStringLiteral("retry")});
    // The retried run has no failure left: the retry button goes and focus moves to Done.
    run.set(runState(Stage::completed, {row("STEAM", Phase::succeeded(42))}, Phase::succeeded(250)));
    ASSERT_TRUE(veltrana::testing::processEventsUntil(
        [&] { return scene.item(QStringLiteral("libraryRefreshDoneButton"))->hasActiveFocus(); }, std::chrono::seconds(2)));
    // Done sits in the header, so moving down from it has to land on the progress card and not
    // leave the focus stuck on the button.
    scene.key(Qt::Key_Down);
    EXPECT_TRUE(scene.item(QStringLiteral("libraryRefreshOverallProgress"))->hasActiveFocus());
}

// What the item's Accessible attached object says its value is.
QString accessibleDescription(QObject *item)
{
    // The attached object is a child of its item, and its class is private to Qt Quick, so it is
    // recognised by class name. The fallback text keeps an item without accessibility apart from
    // one whose description is empty.
    for (QObject *child : item->children()) {
        if (child->inherits("QQuickAccessibleAttached"))
            return child->property("description").toString();
    }
    return QStringLiteral("<no accessibility>");
}

TEST(RefreshSheet, AFailedImportShowsItsMessageAndReadsIt)
{
    FakeRefreshRun run;
    RecordingStoreActions actions;
    run.set(runState(Stage::failed, {row("STEAM", Phase::succeeded(4))}, Phase::failed(QStringLiteral("Library reload failed."))));
    LibraryRefreshProgressModel sheet(&run, &actions);
    // The row succeeded and only the import failed, so the message has to come from the final
    // phase and not from a store's row.
    EXPECT_EQ(sheet.finalAccessibilityValue(), t("provider_sync_failed") + QStringLiteral(", Library reload failed."));
    test::QuickScene scene(R"(
        import QtQuick
        import Veltrana.Stores
        LibraryRefreshProgressView { }
    )", {{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject *>(&sheet))}}, QSize(900, 1000));
    QQuickItem *import = scene.waitFor(QStringLiteral("libraryRefreshFinalImport"));
    ASSERT_TRUE(import);
    EXPECT_EQ(accessibleDescription(import), sheet.finalAccessibilityValue());
    bool shown = false;
    // Searches the whole visual subtree and keeps the result once a match is found. It is a
    // std::function because the search has to call itself. Only visible items count, so a hidden
    // label holding the right text does not pass.
    std::function<void(QQuickItem *)> look = [&](QQuickItem *item) {
        shown = shown || (item->isVisible() && item->property("text").toString() == QStringLiteral("Library reload failed."));
        for (QQuickItem *child : item->childItems())
            look(child);
    };
    look(import);
    EXPECT_TRUE(shown) << "the import row shows why it failed";
    scene.shoot(QStringLiteral("library-refresh-import-failed.png"));

    // A failure without a message reads only its phase.
    run.set(runState(Stage::failed, {}, Phase::failed(QString())));
    // The model follows the run after construction, so the new state is read here without building
    // another sheet.
    EXPECT_EQ(sheet.finalAccessibilityValue(), t("provider_sync_failed"));
}

// The counterpart to the case where focus sat on the retry button itself: there it has to move to
// Done, here it must not move at all.
TEST(RefreshSheet, FocusOnACardStaysWhenTheRetryButtonGoes)
{
    FakeRefreshRun run;
    RecordingStoreActions actions;
    run.set(runState(Stage::partialFailure, {row("STEAM", Phase::succeeded(42)), row("EPIC", Phase::timedOut())},
                     Phase::succeeded(250)));
    LibraryRefreshProgressModel sheet(&run, &actions);
    test::QuickScene scene(R"(
        import QtQuick
        import Veltrana.Stores
        LibraryRefreshProgressView { }
    )", {{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject *>(&sheet))}}, QSize(900, 1000));
    QQuickItem *retry = scene.waitFor(QStringLiteral("libraryRefreshRetryFailedButton"));
    ASSERT_TRUE(retry);
    ASSERT_TRUE(veltrana::testing::processEventsUntil([&] { return retry->hasActiveFocus(); }, std::chrono::seconds(2)));
    QQuickItem *steam = scene.item(QStringLiteral("libraryRefreshProvider.STEAM"));
    // Takes the focus off the retry button, where the sheet puts it on opening, so that hiding the
    // button has no focus to hand on.
    steam->forceActiveFocus();
    ASSERT_TRUE(steam->hasActiveFocus());

    // The retried store succeeds elsewhere (another sheet's retry): the button goes, the card keeps the focus.
    run.set(runState(Stage::completed, {row("STEAM", Phase::succeeded(42)), row("EPIC", Phase::succeeded(3))},
                     Phase::succeeded(250)));
    // The expectation is that nothing moves, so there is no event to wait for. The scene is left
    // to finish its work first, or a late focus change would go unnoticed.
    scene.waitIdle();
    // Makes sure the button really went; if it were still there, the focus checks below would
    // prove nothing.
    ASSERT_FALSE(retry->isVisible());
    EXPECT_TRUE(steam->hasActiveFocus());
    EXPECT_FALSE(scene.item(QStringLiteral("libraryRefreshDoneButton"))->hasActiveFocus());
}

// ---- Install-to-play ----

class InstallToPlay : public ::testing::Test
{
protected:
    // Each read is counted, adds an unanswered entry to pending and then suspends on it. The test
    // decides when the read ends by setting a value or an exception on that entry, and pending
    // keeps the reads in the order they were made.
    InstallToPlay()
        : page([this](CancellationToken) -> QCoro::Task<SubscriptionInfo> {
                   ++reads;
                   pending.emplace_back();
                   const AsyncResult<SubscriptionInfo> answer = pending.back();
                   co_return co_await answer;
               },
               QStringLiteral("https://example.test/storage"))
    {
    }
    // A read the test never answered would keep the page's refresh suspended past the test.
    ~InstallToPlay() override
    {
        // This runs in the destructor body, before the members are destroyed, so a refresh resumed
        // by the cancellation still finds its page.
        for (AsyncResult<SubscriptionInfo> &answer : pending)
            answer.setException(std::make_exception_ptr(CancellationError()));
    }

    // An access of nullopt means the service did not say, which the page words as not confirmed
    // rather than not eligible. The tier is fixed, so a test for a missing one clears it
    // afterwards.
    static SubscriptionInfo membership(std::optional<bool> access, std::optional<GFNCloudStorage> storage)
    {
        SubscriptionInfo info;
        info.membershipTier = QStringLiteral("ULTIMATE");
        info.installToPlayAccess = access;
        info.cloudStorage = std::move(storage);
        return info;
    }

    // Flattens each row to title=value, so rows can be compared as strings. A row without a title
    // starts with the equals sign, as in "=" followed by the checking text.
    QStringList storageTexts() const
    {
        QStringList texts;
        for (const QVariant &entry : page.storageRows()) {
            const auto map = entry.toMap();
            texts << (map.value(QStringLiteral("title")).toString() + QStringLiteral("=") + map.value(QStringLiteral("value")).toString());
        }
        return texts;
    }

    // The order of these members matters: page is declared last, so it is built after the counter
    // and the queue its reader uses and destroyed before them.
    int reads = 0;
    std::deque<AsyncResult<SubscriptionInfo>> pending;
    InstallToPlayPageModel page;
};

TEST_F(InstallToPlay, OpensCheckingAndShowsTheAnswer)
{
    page.appeared();
    // True without running the event loop: the read starts within appeared itself, so the page
    // does not show an empty state first.
    EXPECT_TRUE(page.isLoading());
    EXPECT_EQ(page.accessText(), t("install_to_play_checking"));
    EXPECT_EQ(storageTexts(), QStringList{QStringLiteral("=") + t("install_to_play_checking")});
    EXPECT_EQ(page.membershipTier(), QString());

    GFNCloudStorage storage;
    storage.kind = GFNCloudStorage::Kind::persistent;
    storage.totalGB = 100;
    // More is used than the total allows. 100 - 120 would be -20, and the remaining row has to
    // read 0 GB instead.
    storage.usedGB = 120;
    // An empty name is treated like a missing one, so no region row appears with a blank value.
    storage.regionName = QString();
    pending.front().setValue(membership(false, storage));
    // The answer only makes the waiting read ready to go on; the page takes the result over while
    // events are processed.
    veltrana::testing::drainEvents();
    EXPECT_FALSE(page.isLoading());
    EXPECT_EQ(page.accessText(), t("not_eligible"));
    EXPECT_EQ(page.membershipTier(), QStringLiteral("ULTIMATE"));
    const QStringList rows = storageTexts();
    EXPECT_TRUE(rows.contains(t("cloud_storage_remaining") + QStringLiteral("=0 GB"))) << rows.join(u'|').toStdString();
    EXPECT_FALSE(rows.join(u'|').contains(t("region")));
}

// The cases share one page, so each also shows that a new answer replaces the rows of the one
// before. For the persistent case 100 GB in total with 30 used leaves 70.
TEST_F(InstallToPlay, StorageRowsFollowTheKindAndFigures)
{
    const auto storageOf = [](GFNCloudStorage::Kind kind, std::optional<qint64> total, std::optional<qint64> used,
                              std::optional<QString> region) {
        GFNCloudStorage s;
        s.kind = kind;
        s.totalGB = total;
        s.usedGB = used;
        s.regionName = std::move(region);
        return s;
    };
    const struct
    {
        const char *name;
        GFNCloudStorage storage;
        QStringList has, hasNot;
    } cases[] = {
        {"single session", storageOf(GFNCloudStorage::Kind::singleSession, 50, std::nullopt, QStringLiteral("EU")),
         {t("cloud_storage") + u'=' + t("cloud_storage_single_session"), u'=' + t("install_to_play_session_warning")},
         {t("region") + QStringLiteral("=EU"), t("cloud_storage_used") + u'='}},
        {"persistent with a region", storageOf(GFNCloudStorage::Kind::persistent, 100, 30, QStringLiteral("EU")),
         {t("region") + QStringLiteral("=EU"), t("cloud_storage_remaining") + QStringLiteral("=70 GB")}, {}},
        {"unknown kind", storageOf(GFNCloudStorage::Kind::unknown, std::nullopt, std::nullopt, std::nullopt),
         {t("cloud_storage") + u'=' + t("unknown"), u'=' + t("unavailable")}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts a new read for this case, so the entry to answer is the last one in pending; the
        // earlier ones are already answered.
        page.requestRefresh();
        pending.back().setValue(membership(std::nullopt, c.storage));
        veltrana::testing::drainEvents();
        EXPECT_EQ(page.accessText(), t("access_not_confirmed"));
        const QString rows = storageTexts().join(u'|');
        for (const QString &wanted : c.has)
            EXPECT_TRUE(storageTexts().contains(wanted)) << wanted.toStdString() << " in " << rows.toStdString();
        // The unwanted texts are looked for in the joined string rather than as whole rows, so a
        // title with its equals sign rules the row out whatever its value is.
        for (const QString &unwanted : c.hasNot)
            EXPECT_FALSE(rows.contains(unwanted)) << unwanted.toStdString();
    }
}

TEST_F(InstallToPlay, ANewerReadSupersedesTheOlderOne)
{
    page.appeared();
    page.openAccount();
    page.accountClosed(); // a second read while the first is out
    ASSERT_EQ(reads, 2);
    pending.front().setValue(membership(true, std::nullopt)); // the old answer arrives late
    veltrana::testing::drainEvents();
    // The late answer is dropped completely: it neither ends the loading state, which belongs to
    // the second read, nor leaves a subscription behind.
    EXPECT_TRUE(page.isLoading());
    EXPECT_EQ(page.subscription(), std::nullopt);
    // The newer read fails, and that is what ends the loading. With no earlier answer accepted,
    // access reads as not confirmed and storage as unknown, not as still checking.
    pending.back().setException(std::make_exception_ptr(Error(QStringLiteral("down"))));
    veltrana::testing::drainEvents();
    EXPECT_FALSE(page.isLoading());
    EXPECT_TRUE(page.refreshFailed());
    EXPECT_EQ(page.accessText(), t("access_not_confirmed"));
    EXPECT_EQ(storageTexts(), QStringList{QStringLiteral("=") + t("unknown")});
}

TEST_F(InstallToPlay, ThePagesShowTheMembershipAndSendTheUserToTheAccountPage)
{
    test::QuickScene scene(R"(
        import QtQuick
        import Veltrana.Stores
        InstallToPlaySettingsView { }
    )", {{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject *>(&page))}}, QSize(720, 1000));
    ASSERT_TRUE(scene.root());
    ASSERT_EQ(reads, 1); // opening the page reads the membership
    // The row is disabled while a read is out, so pressing it cannot start another one.
    EXPECT_FALSE(scene.item(QStringLiteral("install-to-play.refresh"))->property("enabledRow").toBool());
    // Checking: the refresh row spins, and no membership row shows before an answer.
    // (`item` finds what shows.)
    EXPECT_TRUE(scene.item(QStringLiteral("install-to-play.refresh.spinner")));
    EXPECT_FALSE(scene.item(QStringLiteral("install-to-play.membership")));
    GFNCloudStorage storage;
    storage.kind = GFNCloudStorage::Kind::persistent;
    storage.totalGB = 100;
    storage.usedGB = 35;
    storage.regionName = QStringLiteral("Europe West");
    pending.front().setValue(membership(true, storage));
    ASSERT_TRUE(veltrana::testing::processEventsUntil([&] { return !page.isLoading(); }, std::chrono::seconds(2)));
    EXPECT_EQ(scene.item(QStringLiteral("install-to-play.access.value"))->property("text").toString(),
              t("install_to_play_available"));
    EXPECT_FALSE(scene.item(QStringLiteral("install-to-play.refresh.spinner")));
    EXPECT_TRUE(scene.item(QStringLiteral("install-to-play.membership")));
    scene.shoot(QStringLiteral("install-to-play.png"));

    scene.click(scene.item(QStringLiteral("install-to-play.manage-storage")));
    ASSERT_TRUE(scene.waitFor(QStringLiteral("install-to-play.account")));
    // The code a phone camera reads off the page is the management address.
    QQuickItem *code = scene.waitFor(QStringLiteral("install-to-play.account.qr-code.image"));
    ASSERT_TRUE(code);
    // The image is produced after the page appears, and grabbing the window before it is ready
    // would capture an empty frame.
    ASSERT_TRUE(veltrana::testing::processEventsUntil([&] { return code->property("ready").toBool(); },
                                                      std::chrono::seconds(5)));
    scene.settle();
    const QImage shown = scene.view().grabWindow();
    // Maps the item into window coordinates to cut it out of the grab. The cut is 16 pixels wider
    // on each side, because a QR reader needs a light margin around the code to find it.
    const QRectF frame = code->mapRectToScene(QRectF(0, 0, code->width(), code->height()));
    // Compares the decoded bytes with the address in UTF-8, so the check covers what is really
    // drawn and not just the property the image was made from.
    EXPECT_EQ(veltrana::testing::decodeQR(shown.copy(frame.toAlignedRect().adjusted(-16, -16, 16, 16))).bytes,
              page.accountURL().toUtf8());
    scene.shoot(QStringLiteral("install-to-play-account.png"));
    scene.key(Qt::Key_Return); // Close has the focus
    ASSERT_TRUE(scene.waitGone(QStringLiteral("install-to-play.account")));
    EXPECT_EQ(reads, 2); // back from the account page: read again

    // A membership the service gave without a tier still shows its row.
    SubscriptionInfo untiered = membership(true, storage);
    untiered.membershipTier.clear();
    // The second read, started by closing the account page, is still open, so the last entry is
    // the one the page is waiting for.
    pending.back().setValue(untiered);
    ASSERT_TRUE(veltrana::testing::processEventsUntil([&] { return !page.isLoading(); }, std::chrono::seconds(2)));
    EXPECT_TRUE(scene.item(QStringLiteral("install-to-play.membership")));
}

} // namespace
