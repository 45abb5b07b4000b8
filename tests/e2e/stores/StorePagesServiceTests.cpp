/*
 * Drives the store connection pages from the QML views down to a fake service reached through the
 * real network transport. A click in a scene reaches the page model, which calls the store actions
 * defined here; these pass the work to the two coordinators, whose state comes back through the
 * page and progress models to the screen. The coordinators run on a clock ten times faster than
 * real time, so waits between steps stay short while the tests' own timeouts count real seconds.
 * The tests share no state: the fixture builds a new service, settings file and set of
 * coordinators for each one.
 */
#include "tests/e2e/FakeGFNService.h"

#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/gfn/library/StoreAccountServices.h"
#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"
#include "VeltranaPhone/ui/navigation/UIControllerNavigationCoordinator.h"
#include "VeltranaPhone/ui/signin/DeviceCodeFormat.h"
#include "VeltranaPhone/ui/stores/CoordinatorControls.h"
#include "VeltranaPhone/ui/stores/LibraryRefreshProgressModel.h"
#include "VeltranaPhone/ui/stores/StoreConnectionsPageModel.h"
#include "VeltranaPhone/ui/stores/StoresText.h"
#include "tests/support/EventWaiting.h"
#include "tests/ui/settings/SettingsQuick.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

#include <cmath>

// A statically linked QML plugin has to be named in the program, or the linker may leave it out
// and an import such as Veltrana.Stores in the scenes fails at run time. The macros stay outside
// the namespaces because they declare symbols at global scope.
Q_IMPORT_QML_PLUGIN(Veltrana_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_SignInPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_NavigationPlugin)
// The settings show the stream health section, drawn by the overlay module.
Q_IMPORT_QML_PLUGIN(Veltrana_StreamOverlayPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_StoresPlugin)

namespace veltrana::e2e {
namespace {

using testing::processEventsUntil;

// Real timers, ten times faster than the clock the coordinators read.
LibraryRefreshScheduler compressedScheduler(double factor = 10.0)
{
    // Shared because the clock function below may be copied: the copies then read one timer and
    // agree on the time. A second call of compressedScheduler starts a separate clock from zero.
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    // The sleep is divided by the factor that the clock is multiplied by, so both stay in step: at
    // factor 10 a sleep of 5 seconds takes 500 ms, in which the clock moves on by 5 seconds.
    // Changing one side alone would make deadlines pass too early or too late for the sleeps
    // between them. A negative sleep counts as zero.
    const auto sleep = [factor](double seconds, CancellationToken token) {
        return systemSleep(std::chrono::milliseconds(std::llround(std::max(0.0, seconds) * 1000.0 / factor)),
                           std::move(token));
    };
    return {[elapsed, factor] { return static_cast<double>(elapsed->nsecsElapsed()) / 1e9 * factor; }, sleep, sleep};
}

// Takes the token by value so that the coroutine's frame owns its copy. A reference could dangle
// once the closure that called it is gone.
QCoro::Task<QString> fixedToken(QString token)
{
    co_return token;
}

// The games view model's store actions, reduced to what they ask of the two coordinators through
// the controls the view model drives: a link ends with a refresh run, whose import reports the
// library it finds. The gate is the view model's once its data has loaded: closed while a store
// flow runs, which the store control itself reports, as it does to the view model.
class CoordinatorStoreActions final : public StoreActions
{
public:
    CoordinatorStoreActions(StoreConnectionsCoordinator &connections, LibraryRefreshCoordinator &refresh, QString token)
        : m_connectionsControl(connections), m_refreshControl(refresh), m_token(std::move(token))
    {
        // The signal carries no value: a listener reads canRefreshLibrary again, which asks the
        // same control, so the gate has no second copy here that could fall out of step.
        m_connectionsControl.observeBusy([this] { Q_EMIT canRefreshLibraryChanged(); });
    }

    [[nodiscard]] bool canRefreshLibrary() const override { return !m_connectionsControl.isBusy(); }
    [[nodiscard]] std::optional<games::LibraryAccountContext> accountContext() const override
    {
        // Copied to a local so that the resolver captures the string and not this object; the
        // context can then be passed on and kept by itself. The resolver ignores its argument and
        // gives the same token on each call, and the user always counts as current.
        const QString token = m_token;
        return games::LibraryAccountContext{QStringLiteral("user"),
                                            [token](std::optional<QString>) { return fixedToken(token); },
                                            [] { return true; }};
    }
    void connectStore(const StoreConnection &store) override
    {
        // The callback records the code before it starts the refresh, so linkedCodes already names
        // the store when the run it causes can be seen. Nothing names providers for this run,
        // hence nullopt.
        m_connectionsControl.connect(storeAccount(store), *accountContext(), [this](const games::StoreAccount &linked) {
            linkedCodes << linked.code;
            startRefresh(std::nullopt);
        });
    }
    void resyncStore(const QString &) override { startRefresh(std::nullopt); }
    void disconnectStore(const StoreConnection &store) override
    {
        // Unlinking passes an empty callback: unlike a link, it starts no refresh and leaves the
        // import count alone.
        m_connectionsControl.disconnect(storeAccount(store), *accountContext(), {});
    }
    // The one start that names providers: it hands over the codes the control reports as failed,
    // where the other starts pass nullopt.
    void retryFailedProviderSyncs() override { startRefresh(m_refreshControl.failedProviderCodes()); }
    void startLibraryRefresh() override { startRefresh(std::nullopt); }

    [[nodiscard]] const CoordinatorLibraryRefreshControl &refreshControl() const { return m_refreshControl; }

    // Counts how often a refresh got as far as its import step, not how often one was started.
    int imports = 0;
    QStringList linkedCodes;

private:
    void startRefresh(std::optional<games::StoreCodes> retry)
    {
        auto context = *accountContext();
        // The import step is a coroutine that reads its captured object before any suspension and
        // finishes at once. Its figure of 31 is the library size that the summary has to show at
        // the end, so the link test's expected text changes with it.
        m_refreshControl.startRefresh(context.userId, std::nullopt, std::move(retry), context.resolveToken,
                                      context.userIsCurrent, [this]() -> QCoro::Task<games::LibraryImportResult> {
                                          ++imports;
                                          co_return games::LibraryImportResult{31, {QStringLiteral("new-game")}, {}};
                                      });
    }

    CoordinatorStoreConnectionsControl m_connectionsControl;
    CoordinatorLibraryRefreshControl m_refreshControl;
    QString m_token;
};

// Builds the same chain for each test: service, account services, coordinators, actions, then the
// two page models on top.
class StorePagesService : public ::testing::Test
{
protected:
    StorePagesService()
    {
        service = std::make_unique<FakeGFNService>(FakeGFNServiceOptions{});
        const QString settingsPath = directory.filePath(QStringLiteral("gfn-auth.ini"));
        // Written before the account services are made from the same path, since this file is how
        // they learn of the fake service; the transport gets the fake's trust store for its TLS
        // connections.
        service->writeAuthConfiguration(settingsPath);
        services = StoreAccountServices::make(std::make_shared<NetworkAccessHTTPTransport>(service->trustStore()),
                                              settingsPath);
        // The two coordinators get a scheduler each, so their clocks start at slightly different
        // moments and their readings are not to be compared.
        connections = services.makeConnectionsCoordinator(compressedScheduler());
        refresh = services.makeRefreshCoordinator(compressedScheduler());
        run = std::make_unique<CoordinatorRefreshRun>(*refresh);
        actions = std::make_unique<CoordinatorStoreActions>(*connections, *refresh, service->grantServiceToken());
        page = std::make_unique<StoreConnectionsPageModel>(connections.get(), run.get(), actions.get());
        progress = std::make_unique<LibraryRefreshProgressModel>(run.get(), actions.get());
    }

    // The order matters. Members are destroyed from the last to the first, so the models go before
    // the actions, run and coordinators they were given as raw pointers or references, and the
    // directory with the settings file goes last.
    QTemporaryDir directory;
    std::unique_ptr<FakeGFNService> service;
    StoreAccountServices services;
    std::unique_ptr<StoreConnectionsCoordinator> connections;
    std::unique_ptr<LibraryRefreshCoordinator> refresh;
    std::unique_ptr<CoordinatorRefreshRun> run;
    std::unique_ptr<CoordinatorStoreActions> actions;
    std::unique_ptr<StoreConnectionsPageModel> page;
    std::unique_ptr<LibraryRefreshProgressModel> progress;
};

TEST_F(StorePagesService, LinksAStoreByDeviceCodeAndFollowsTheRefreshToItsSummary)
{
    // Declared before the scene, which holds a pointer to it, so that it outlives the scene.
    UIControllerNavigationCoordinator navigation;
    test::QuickScene scene(R"(
        import QtQuick
        import Veltrana.Stores
        StoreConnectionsView { }
    )",
                           {{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject *>(page.get()))},
                            {QStringLiteral("progressModel"), QVariant::fromValue(static_cast<QObject *>(progress.get()))},
                            {QStringLiteral("navigation"), QVariant::fromValue(&navigation)}},
                           QSize(720, 1100));
    ASSERT_TRUE(scene.root());

    // The list is asked for once, when the page opens.
    QQuickItem *connect = scene.waitFor(QStringLiteral("store-connections.connect.STEAM"), std::chrono::seconds(20));
    ASSERT_TRUE(connect) << page->errorMessage().toStdString();
    EXPECT_TRUE(scene.item(QStringLiteral("store-connections.status.UBISOFT_CONNECT")));
    // The connect button can be on screen while the page still refuses actions, so its presence
    // alone is not enough to click on.
    ASSERT_TRUE(processEventsUntil([&] { return !page->isActionDisabled(); }, std::chrono::seconds(10)));
    scene.shoot(QStringLiteral("store-connections.png"));

    // Set up before the click, because a spy misses signals sent before it exists. The check below
    // asks for at least one, as the gate may report more than one change.
    QSignalSpy gate(actions.get(), &StoreActions::canRefreshLibraryChanged);
    scene.click(connect);
    QQuickItem *sheet = scene.waitFor(QStringLiteral("store-device-code-login"), std::chrono::seconds(20));
    ASSERT_TRUE(sheet) << page->errorMessage().toStdString();
    // While the link runs no library work may start, and whoever shows the library rows hears so.
    EXPECT_FALSE(actions->canRefreshLibrary());
    EXPECT_GE(gate.count(), 1);
    // The page and the sheet over it each hold a modal context of the controller's navigation.
    EXPECT_EQ(navigation.contexts().size(), 2u);
    EXPECT_EQ(navigation.activeMode(), UIControllerNavigationCoordinator::Mode::modal);
    const QString userCode = page->userCode();
    EXPECT_TRUE(userCode.startsWith(QStringLiteral("LINK"))) << userCode.toStdString();
    // The model keeps the code as the service gave it; grouping is done for display, so the two
    // texts are compared through the formatter.
    EXPECT_EQ(scene.item(QStringLiteral("store-device-code-login.code"))->property("text").toString(),
              groupedDeviceCode(userCode));
    EXPECT_EQ(page->deviceCodeTitle(), storesText("store_connect_title", {QStringLiteral("Steam")}));
    scene.shoot(QStringLiteral("store-device-code.png"));

    // The fake approves after two pending polls; the sheet goes by itself and a refresh starts.
    ASSERT_TRUE(scene.waitGone(QStringLiteral("store-device-code-login"), std::chrono::seconds(30)));
    // The sheet's context goes with the sheet, which Qt deletes a moment later.
    EXPECT_TRUE(processEventsUntil([&] { return navigation.contexts().size() == 1; }, std::chrono::seconds(5)));
    ASSERT_TRUE(processEventsUntil([&] { return page->showsProgressRow(); }, std::chrono::seconds(30)))
        << page->errorMessage().toStdString();
    QQuickItem *progressRow = scene.waitFor(QStringLiteral("store-connections.progress"));
    ASSERT_TRUE(progressRow);
    scene.click(progressRow);
    ASSERT_TRUE(scene.waitFor(QStringLiteral("libraryRefreshProgressSheet")));
    ASSERT_TRUE(scene.waitFor(QStringLiteral("libraryRefreshSummary"), std::chrono::seconds(60)))
        << "stage " << progress->stageName().toStdString();
    // One link causes one refresh, and that run imports once; a second start on the way would show
    // here as 2.
    EXPECT_EQ(actions->imports, 1);
    EXPECT_EQ(actions->linkedCodes, QStringList{QStringLiteral("STEAM")});
    EXPECT_TRUE(actions->refreshControl().failedProviderCodes().empty());
    EXPECT_FALSE(actions->refreshControl().finalStepFailed());
    EXPECT_FALSE(progress->isRunning());
    EXPECT_TRUE(scene.item(QStringLiteral("libraryRefreshProvider.UBISOFT_CONNECT")));
    EXPECT_EQ(progress->summaryGameCountText(), storesText("refresh_final_game_count", {31}));
    EXPECT_TRUE(scene.item(QStringLiteral("libraryRefreshDoneButton")));
    scene.shoot(QStringLiteral("library-refresh-summary.png"));

    // Done clears the finished run; the page reads the list again and shows Steam linked.
    scene.click(scene.item(QStringLiteral("libraryRefreshDoneButton")));
    ASSERT_TRUE(scene.waitGone(QStringLiteral("libraryRefreshProgressSheet")));
    EXPECT_FALSE(page->showsProgressRow());
    ASSERT_TRUE(scene.waitFor(QStringLiteral("store-connections.disconnect.STEAM"), std::chrono::seconds(20)));
    scene.shoot(QStringLiteral("store-connections-linked.png"));
}

TEST_F(StorePagesService, CancellingTheCodeKeepsTheListAndAnUnlinkAsksFirst)
{
    test::QuickScene scene(R"(
        import QtQuick
        import Veltrana.Stores
        StoreConnectionsView { }
    )",
                           {{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject *>(page.get()))},
                            {QStringLiteral("progressModel"), QVariant::fromValue(static_cast<QObject *>(progress.get()))}},
                           QSize(720, 1100));
    ASSERT_TRUE(scene.root());
    QQuickItem *connect = scene.waitFor(QStringLiteral("store-connections.connect.EPIC_GAMES_STORE"), std::chrono::seconds(20));
    ASSERT_TRUE(connect);
    ASSERT_TRUE(processEventsUntil([&] { return !page->isActionDisabled(); }, std::chrono::seconds(10)));

    scene.click(connect);
    ASSERT_TRUE(scene.waitFor(QStringLiteral("store-device-code-login"), std::chrono::seconds(20)));
    scene.click(scene.item(QStringLiteral("store-device-code-login.cancel")));
    ASSERT_TRUE(scene.waitGone(QStringLiteral("store-device-code-login")));
    // Cancelling has to end the flow without dropping what was loaded: the phase returns to idle,
    // the four stores remain and the store can be connected again.
    EXPECT_EQ(connections->phase(), StoreConnectionPhase::idle());
    EXPECT_EQ(connections->stores().size(), 4);
    EXPECT_TRUE(scene.item(QStringLiteral("store-connections.connect.EPIC_GAMES_STORE")));

    // Disconnect asks first; Cancel leaves the store linked, the destructive button unlinks it.
    QQuickItem *disconnect = scene.waitFor(QStringLiteral("store-connections.disconnect.UBISOFT_CONNECT"));
    ASSERT_TRUE(disconnect);
    scene.click(disconnect);
    ASSERT_TRUE(scene.waitFor(QStringLiteral("store-connections.disconnect-alert.primary")));
    EXPECT_EQ(page->disconnectTitle(), storesText("disconnect_store_title", {QStringLiteral("Ubisoft Connect")}));
    scene.shoot(QStringLiteral("store-unlink-alert.png"));
    scene.click(scene.item(QStringLiteral("store-connections.disconnect-alert.cancel")));
    ASSERT_TRUE(scene.waitGone(QStringLiteral("store-connections.disconnect-alert.primary")));
    EXPECT_TRUE(scene.item(QStringLiteral("store-connections.disconnect.UBISOFT_CONNECT")));

    // Looked up again instead of using the pointer from before the alert, which is valid only as
    // long as that particular item lives.
    scene.click(scene.item(QStringLiteral("store-connections.disconnect.UBISOFT_CONNECT")));
    scene.click(scene.waitFor(QStringLiteral("store-connections.disconnect-alert.primary")));
    // The connect button replaces the disconnect button once the service has taken the unlink, so
    // this waits for the round trip and not just for the alert to close.
    ASSERT_TRUE(scene.waitFor(QStringLiteral("store-connections.connect.UBISOFT_CONNECT"), std::chrono::seconds(30)))
        << page->errorMessage().toStdString();
    EXPECT_FALSE(scene.item(QStringLiteral("store-connections.disconnect.UBISOFT_CONNECT")));
}

} // namespace
} // namespace veltrana::e2e
