/*
 * Drives the store rows of the settings tab through a Qt Quick scene with key presses and clicks,
 * and checks which page or sheet opens, where the focus lands and which navigation contexts are
 * held. The fixture builds the screen model and the store pages over fakes, show() loads the view
 * with those objects handed in by name, and focusRow() walks to a row before a test presses
 * Return. The fakes are the shared state: a test sets them, as with run.set(), and reads their
 * counters afterwards. A separate test, without a scene, checks how the account address is read
 * from a settings file.
 */
#include "StoreFakes.h"

#include "VeltranaPhone/gfn/library/StoreConnectionsCoordinator.h"
#include "VeltranaPhone/ui/navigation/UIControllerNavigationCoordinator.h"
#include "VeltranaPhone/ui/settings/screen/SettingsScreenModel.h"
#include "VeltranaPhone/ui/stores/StoreSettingsPages.h"

#include "tests/support/EventWaiting.h"
#include "tests/ui/settings/SettingsFixture.h"
#include "tests/ui/settings/SettingsQuick.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace veltrana;
using veltrana::test::FakeRefreshRun;
using veltrana::test::RecordingStoreActions;

namespace {

// A store service nobody reaches: without an account context the pages send nothing.
class UnusedStoreClient final : public StoreConnectionClient
{
public:
    // Each override finishes without awaiting anything, so a call that did get through would
    // complete at once with an empty result instead of leaving a page waiting.
    QCoro::Task<QList<StoreConnection>> fetchStoreConnections(QString, QString, CancellationToken) override
    {
        co_return QList<StoreConnection>{};
    }
    QCoro::Task<StoreDeviceAuthorization> startLinking(QString, QString, CancellationToken) override
    {
        co_return StoreDeviceAuthorization{};
    }
    QCoro::Task<StoreTokenPollResult> pollLinkingToken(QString, CancellationToken) override
    {
        co_return StoreTokenPollResult{};
    }
    QCoro::Task<void> unlink(QString, QString, CancellationToken) override { co_return; }
};

// The settings tab as the app shows it, with the store pages over recording fakes.
class StoreSettingsTab : public ::testing::Test
{
protected:
    StoreSettingsTab()
    {
        fixture.setMembership(QStringLiteral("ULTIMATE"), {{1920, 1080, 60}}); // signs in with the built-in provider
        screen = std::make_unique<SettingsScreenModel>(fixture.services());
        StoreSettingsPages::Parts parts;
        parts.connections = &connections;
        parts.refresh = &run;
        parts.actions = &actions;
        // The reader awaits nothing, so the counter has gone up and the answer is ready within the
        // same call; the tests can compare membershipReads without waiting for a reply.
        parts.readSubscription = [this](CancellationToken) -> QCoro::Task<SubscriptionInfo> {
            ++membershipReads;
            co_return SubscriptionInfo{};
        };
        parts.accountURL = QStringLiteral("https://example.test/storage");
        pages = std::make_unique<StoreSettingsPages>(std::move(parts));
    }

    // The scene borrows screen, pages and navigation from the fixture; as a local of the test body
    // it is destroyed before them. A gtest ASSERT cannot stand in a function that returns a value,
    // so a failed wait is only recorded here and the scene is returned all the same.
    std::unique_ptr<test::QuickScene> show()
    {
        auto scene = std::make_unique<test::QuickScene>(
            R"(
                import QtQuick
                import Veltrana.Stores
                StoreSettingsView { focus: true }
            )",
            QVariantMap{{QStringLiteral("screen"), QVariant::fromValue(screen.get())},
                        {QStringLiteral("pages"), QVariant::fromValue(static_cast<QObject *>(pages.get()))},
                        {QStringLiteral("navigation"), QVariant::fromValue(&navigation)}},
            QSize(720, 900));
        // This row is the starting point of focusRow(), so it has to exist before a test begins to
        // walk.
        EXPECT_TRUE(scene->waitFor(QStringLiteral("settings.stream-quality.resolution")));
        return scene;
    }

    // Walks the keyboard focus down from the first row to a library row.
    static QQuickItem *focusRow(test::QuickScene &scene, const QString &name)
    {
        QQuickItem *row = scene.item(QStringLiteral("settings.stream-quality.resolution"));
        if (!row)
            return nullptr;
        // Forcing the focus to the first row makes each walk start from the same place, wherever
        // the previous page or click left it.
        row->forceActiveFocus();
        // The check comes before the key press, so a row that has the focus already costs no step.
        // The limit of 80 presses turns an unreachable row into a failure instead of an endless
        // loop.
        for (int step = 0; step < 80; ++step) {
            // Looked up again at each step, because the row may not exist yet when the walk
            // begins; a null simply means pressing Down once more.
            row = scene.item(name);
            if (row && row->hasActiveFocus())
                return row;
            scene.key(Qt::Key_Down);
        }
        // This failure does not stop the test by itself; the null returned after it is what the
        // callers' ASSERT_TRUE(row) stops at.
        ADD_FAILURE() << "the focus never reached " << name.toStdString();
        return nullptr;
    }

    // The order of these members matters. They are destroyed from last to first, so pages goes
    // while the connections, run and actions it was given by address are still alive, and screen
    // goes before the fixture whose services it was built from.
    test::SettingsFixture fixture;
    UIControllerNavigationCoordinator navigation;
    std::unique_ptr<SettingsScreenModel> screen;
    StoreConnectionsCoordinator connections{std::make_shared<UnusedStoreClient>(), MonotonicScheduler::live()};
    FakeRefreshRun run;
    RecordingStoreActions actions;
    // gtest makes a new fixture object for each test, so the count starts at zero in each of them.
    int membershipReads = 0;
    std::unique_ptr<StoreSettingsPages> pages;
};

TEST_F(StoreSettingsTab, EachLibraryRowOpensItsPageAndEscapeComesBackToTheRow)
{
    auto scene = show();
    struct Case
    {
        const char *row;
        const char *page;
        const char *firstAction;
    };
    // firstAction names the control that must hold the focus once the page is open, without a
    // further key press.
    for (const Case &entry : {Case{"settings.store-connections", "settings.store-connections.page", "store-connections.refresh"},
                              Case{"settings.install-to-play", "settings.install-to-play.page",
                                   "install-to-play.manage-storage"}}) {
        SCOPED_TRACE(entry.row);
        // The same pointer is checked again at the end of the pass, so the row's item has to stay
        // alive while its page covers the tab.
        QQuickItem *row = focusRow(*scene, QString::fromLatin1(entry.row));
        ASSERT_TRUE(row);
        scene->key(Qt::Key_Return);
        ASSERT_TRUE(scene->waitFor(QString::fromLatin1(entry.page)));
        scene->waitIdle();
        // The focus can arrive later than the page itself, so it is polled for up to two seconds.
        // The lambda uses the item without a null check and relies on the wait for the page before
        // it.
        ASSERT_TRUE(veltrana::testing::processEventsUntil(
            [&] { return scene->item(QString::fromLatin1(entry.firstAction))->hasActiveFocus(); },
            std::chrono::seconds(2)));
        scene->shoot(QString::fromLatin1(entry.page) + QStringLiteral(".png"));
        // The page takes the controller's navigation as a modal context while it shows.
        EXPECT_EQ(navigation.activeMode(), UIControllerNavigationCoordinator::Mode::modal);
        EXPECT_EQ(navigation.contexts().size(), 1u);
        // Only this page has a second level. The contexts go 1, 2, 1: the account page stacks its
        // own on top, the first Escape removes just that one, and the page is left for the Escape
        // after this block.
        if (QString::fromLatin1(entry.page) == QStringLiteral("settings.install-to-play.page")) {
            scene->key(Qt::Key_Return); // Manage Cloud Storage has the focus
            ASSERT_TRUE(scene->waitFor(QStringLiteral("install-to-play.account")));
            EXPECT_EQ(navigation.contexts().size(), 2u);
            scene->key(Qt::Key_Escape);
            ASSERT_TRUE(scene->waitGone(QStringLiteral("install-to-play.account")));
            EXPECT_EQ(navigation.contexts().size(), 1u);
        }
        scene->key(Qt::Key_Escape);
        ASSERT_TRUE(scene->waitGone(QString::fromLatin1(entry.page)));
        scene->waitIdle();
        EXPECT_TRUE(row->hasActiveFocus());
        EXPECT_EQ(navigation.activeMode(), UIControllerNavigationCoordinator::Mode::tabs);
    }
    // The install-to-play page read the membership when it opened, and again once its account page
    // closed.
    EXPECT_EQ(membershipReads, 2);

    // A click opens a page just as well; every opening starts the page afresh.
    scene->click(scene->item(QStringLiteral("settings.store-connections")));
    ASSERT_TRUE(scene->waitFor(QStringLiteral("settings.store-connections.page")));
    scene->waitIdle();
    scene->key(Qt::Key_Escape);
    ASSERT_TRUE(scene->waitGone(QStringLiteral("settings.store-connections.page")));
}

TEST_F(StoreSettingsTab, RefreshLibraryShowsTheRunningRunFullScreenAndClosesBackToTheRow)
{
    // The run is set to syncing before the scene is built, so the row is created with a run in
    // progress and Return has something to show rather than something to start.
    FullLibraryRefreshState syncing;
    syncing.stage = FullLibraryRefreshStage::syncing;
    syncing.providers = {test::row("STEAM", ProviderSyncPhase::syncing())};
    run.set(syncing);
    ASSERT_TRUE(pages->refreshRunning());
    auto scene = show();

    QQuickItem *row = focusRow(*scene, QStringLiteral("libraryRefreshButton"));
    ASSERT_TRUE(row);
    scene->key(Qt::Key_Return);
    ASSERT_TRUE(scene->waitFor(QStringLiteral("libraryRefreshProgressSheet")));
    EXPECT_TRUE(scene->item(QStringLiteral("libraryRefreshProvider.STEAM")));
    EXPECT_EQ(navigation.activeMode(), UIControllerNavigationCoordinator::Mode::modal);
    EXPECT_TRUE(actions.asked.isEmpty()) << "a running run is shown, not started again";
    ASSERT_TRUE(veltrana::testing::processEventsUntil(
        [&] { return scene->item(QStringLiteral("libraryRefreshCloseButton"))->hasActiveFocus(); },
        std::chrono::seconds(2)));
    // The sheet keeps the focus: the arrows do not walk out of it.
    scene->key(Qt::Key_Left);
    scene->key(Qt::Key_Right);
    EXPECT_TRUE(scene->item(QStringLiteral("libraryRefreshCloseButton"))->hasActiveFocus());

    scene->key(Qt::Key_Escape);
    ASSERT_TRUE(scene->waitGone(QStringLiteral("libraryRefreshProgressSheet")));
    EXPECT_TRUE(row->hasActiveFocus());
    EXPECT_EQ(run.dismissals, 0) << "closing a running run leaves it running";
    EXPECT_TRUE(navigation.contexts().empty());

    // Once the run is over the row stops spinning.
    FullLibraryRefreshState done = syncing;
    // Only the stage changes in this copy; the STEAM row still says syncing. A false answer from
    // refreshRunning() therefore shows that it follows the stage of the whole run and not the
    // providers.
    done.stage = FullLibraryRefreshStage::completed;
    run.set(done);
    EXPECT_FALSE(pages->refreshRunning());
}

TEST(StoreSettingsPagesConfiguration, TheAccountAddressIsAWebAddressOrTheBuiltInOne)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("gfn-auth.ini"));
    // Asking without a settings path yields the built-in address. The rejected values are compared
    // with this result, so the test need not spell the address out.
    const QString builtIn = StoreSettingsPages::accountURLFromSettingsFile(QString());
    EXPECT_TRUE(builtIn.startsWith(QStringLiteral("https://")));
    for (const auto &[value, expected] : std::vector<std::pair<QString, QString>>{
             {QStringLiteral("https://operator.example/storage"), QStringLiteral("https://operator.example/storage")},
             {QStringLiteral("  "), builtIn},
             {QStringLiteral("javascript:alert(1)"), builtIn},
             {QStringLiteral("file:///etc/passwd"), builtIn},
         }) {
        {
            // The inner scope matters: QSettings writes its pending changes at the latest when it
            // is destroyed, so the value is on disk before the file is read back. Each pass
            // overwrites the same key, so no earlier case lingers.
            QSettings settings(path, QSettings::IniFormat);
            settings.setValue(QStringLiteral("InstallToPlay/accountURL"), value);
        }
        EXPECT_EQ(StoreSettingsPages::accountURLFromSettingsFile(path), expected) << value.toStdString();
    }
}

} // namespace
