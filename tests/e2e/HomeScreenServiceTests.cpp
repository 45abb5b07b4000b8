/*
 * Shows the real QML home page in a window and drives it with mouse clicks against the fake
 * service. The test first builds the store, clients and view model, signs in and loads the
 * catalog, and only then creates the page, which reaches those objects through context properties.
 * A session is added at the service behind the model's back, so a refresh click has to bring it
 * in. Later steps wait for visible items to appear or vanish, since the network work finishes
 * while events are being processed.
 */
#include "tests/e2e/CloudGameHarness.h"

#include "VeltranaPhone/coordination/CloudSessionCoordinator.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/gfn/artwork/SharedArtwork.h"
#include "VeltranaPhone/gfn/catalog/GamesClient.h"
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/gfn/session/CloudMatchConfiguration.h"
#include "VeltranaPhone/gfn/session/MESClient.h"
#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"
#include "VeltranaPhone/platform/InMemoryKeychain.h"
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/storage/KeychainCredentialStore.h"
#include "tests/support/EventWaiting.h"
#include "tests/support/TaskTesting.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

// Static QML plugins have to be referenced like this to be linked in and registered; without it
// the QML import of Veltrana.Screens below can't be resolved.
Q_IMPORT_QML_PLUGIN(Veltrana_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ThemePlugin)

namespace veltrana::e2e {
namespace {

using testing::processEventsUntil;
using testing::runSync;

// What the main tab view would do with a card's or the hero's game.
class PlayRequests : public QObject
{
    Q_OBJECT

public:
    // Each call appends, so comparing the whole list also catches a click that is delivered twice.
    QStringList played;
    QStringList shown;
    Q_INVOKABLE void showDetail(const QVariant &game) { shown.append(game.value<GameInfo>().id); }
    Q_INVOKABLE void play(const QVariant &game) { played.append(game.value<GameInfo>().id); }
};

// Searches depth first and returns the first match, testing an item before its children.
// isVisible() also takes hidden ancestors into account, so an item on a hidden page is not found,
// and the test can read a null result as "not shown".
QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// The home screen over the app's games view model with the real catalog, session and membership
// clients, against the fake service: its catalog, its drawn artwork and a session the account
// runs in the cloud, which the home page ends.
TEST(HomeScreenService, showsTheServicesCatalogAndArtworkAndEndsARunningSession)
{
    CloudGameHarness harness(FakeGFNServiceOptions{});
    QTemporaryDir folder;
    const QString settingsPath = folder.filePath(QStringLiteral("gfn-auth.ini"));
    harness.service().writeAuthConfiguration(settingsPath);
    ArtworkImageFetcher::Configuration artwork;
    artwork.diskCacheDirectory = folder.filePath(QStringLiteral("artwork"));
    artwork.trustedCertificates = harness.service().trustStore();
    // Set before the page exists, so its first image requests already use the service's
    // certificates and the temporary disk cache.
    configureSharedArtwork(artwork);

    auto transport = std::make_shared<NetworkAccessHTTPTransport>(harness.service().trustStore());
    auto keychain = std::make_shared<InMemoryKeychain>();
    AppPersistenceStoreParts parts;
    parts.preferences = std::make_shared<InMemoryPreferencesStore>();
    parts.cacheDirectory = folder.filePath(QStringLiteral("Caches"));
    parts.credentialStore = std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::riRodavNow, keychain);
    parts.xboxCredentialStore = std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::xboxCloudGaming, keychain);
    auto store = std::make_shared<AppPersistenceStore>(std::move(parts));
    GamesClient::Dependencies dependencies;
    dependencies.transport = transport;
    dependencies.metadataCache = store;
    dependencies.localeCodeProvider = [] { return QStringLiteral("en_US"); };
    dependencies.listLocaleCodeProvider = [] { return QStringLiteral("en-US"); };
    GamesViewModelServices services;
    services.gamesClient =
        std::make_shared<GamesClient>(GamesClientConfiguration::fromSettingsFile(settingsPath), std::move(dependencies));
    // The harness keeps ownership of the client; the empty deleter stops the shared pointer from
    // deleting it.
    services.cloudMatchClient = std::make_shared<CloudMatchActiveSessions>(
        std::shared_ptr<CloudMatchClient>(&harness.cloudMatch(), [](CloudMatchClient *) {}));
    services.membershipClient = std::make_shared<MESClient>(transport, MESConfiguration::fromSettingsFile(settingsPath),
                                                            [] { return QStringLiteral("en_US"); });
    services.persistence = store;
    services.configuration = GamesViewModelConfiguration::fromDeployment(
        GFNAuthConfiguration::fromSettingsFile(settingsPath), CloudMatchConfiguration::fromSettingsFile(settingsPath));
    services.localeCodeProvider = [] { return QStringLiteral("en_US"); };
    services.screenMaximumFramesPerSecond = [] { return 60; };
    // The model, coordinator, account and recorded actions are all declared before the view.
    // Locals are destroyed in reverse order, so the page never outlives the objects its context
    // properties point to.
    GamesViewModel model(std::move(services));
    CloudSessionCoordinator coordinator(TimeSource::system());

    harness.signIn();
    ASSERT_TRUE(harness.auth().session());
    AuthManagerGamesAccount account(&harness.auth());
    runSync(model.loadInitialData(&account), std::chrono::seconds(60));
    ASSERT_TRUE(model.hasCompletedInitialLoad());
    // The test uses the entries at index 0 and index 2, so it needs at least three games.
    ASSERT_GE(model.mainGames().size(), 3);

    // The account runs a game from another device; the home page's pull finds it.
    const GameInfo played = model.mainGames().at(2);
    ASSERT_FALSE(played.variants.isEmpty());
    ASSERT_TRUE(played.variants.first().appId);
    // This changes the service only. The model still knows nothing of the session, which is why
    // the running row must be absent until the refresh click. The returned id also forms the name
    // of the card's end button.
    const QString running = harness.service().addRunningSession(*played.variants.first().appId);
    // The recent game is the first one and the running game the third, so the hero's title can
    // tell the two apart.
    model.setRecentlyPlayedIds({model.mainGames().at(0).id});

    PlayRequests actions;
    QQuickView view;
    view.rootContext()->setContextProperty(QStringLiteral("gamesViewModel"), &model);
    view.rootContext()->setContextProperty(QStringLiteral("gamesAccount"), &account);
    view.rootContext()->setContextProperty(QStringLiteral("testCoordinator"), &coordinator);
    view.rootContext()->setContextProperty(QStringLiteral("gameActions"), &actions);
    // The page follows the window's size, so the resize below lays it out at 1000 by 1300.
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent component(view.engine());
    // The context properties are set before this, because the bindings look those names up when
    // the page is created.
    component.setData(R"(
import QtQuick
import Veltrana.Screens
PhoneHomeView {
    viewModel: gamesViewModel
    account: gamesAccount
    sessionCoordinator: testCoordinator
    actions: gameActions
})",
                      QUrl(QStringLiteral("file:///veltrana-test/Home.qml")));
    auto *home = qobject_cast<QQuickItem *>(component.create(view.rootContext()));
    // A QML error gives a null object, and the component's error text then says why.
    ASSERT_TRUE(home) << component.errorString().toStdString();
    view.setContent(QUrl(), &component, home);
    view.resize(1000, 1300);
    view.show();
    ASSERT_TRUE(processEventsUntil([&] { return view.isExposed(); }, std::chrono::seconds(5)));

    const auto find = [&](const QString &name) { return findItem(view.contentItem(), name); };
    // An ASSERT inside a lambda returns from the lambda only. A missing item is recorded as a
    // failure and its click is skipped, but the test body carries on.
    const auto click = [&](QQuickItem *item) {
        ASSERT_TRUE(item);
        // Positioners place their children when the next frame is prepared: aim after one.
        QSignalSpy frames(&view, &QQuickWindow::frameSwapped);
        // An idle scene may draw nothing, so a frame is requested before waiting for one. After a
        // second without a frame the click goes ahead anyway.
        view.update();
        frames.wait(1000);
        // Aims at the item's centre: for a 200 by 40 item that is its local point (100, 20),
        // mapped into the window's scene.
        QTest::mouseClick(&view, Qt::LeftButton, {}, item->mapToScene({item->width() / 2, item->height() / 2}).toPoint());
    };
    ASSERT_TRUE(find(QStringLiteral("recentRow")));
    EXPECT_FALSE(find(QStringLiteral("runningRow")));
    click(find(QStringLiteral("homeRefresh")));
    const QString endName = QStringLiteral("endSession-") + running;
    // The button name contains the session id, so its appearance shows that this session arrived
    // and not just any card.
    ASSERT_TRUE(processEventsUntil([&] { return find(endName) != nullptr; }, std::chrono::seconds(20)));
    ASSERT_TRUE(find(QStringLiteral("runningRow")));
    EXPECT_EQ(find(QStringLiteral("heroTitle"))->property("text").toString(), played.title);
    // The service's box art and banner are drawn in, not the placeholders.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            // The item is looked up again on every pass and may be null, so the wait holds no
            // pointer to an item that the page could replace meanwhile.
            QQuickItem *art = find(QStringLiteral("gameBoxArtImage"));
            return art && art->property("hasImage").toBool();
        },
        std::chrono::seconds(20)));
    EXPECT_FALSE(find(QStringLiteral("heroImage"))->property("urlString").toString().isEmpty());
    EXPECT_TRUE(processEventsUntil([&] { return find(QStringLiteral("heroImage"))->property("hasImage").toBool(); },
                                   std::chrono::seconds(20)));
    testing::processEventsFor(std::chrono::milliseconds(300));
    const QString shots = QStringLiteral(VELTRANA_E2E_SCREENSHOT_DIR);
    // Saving an image doesn't create missing folders, so the path is made first.
    QDir().mkpath(shots);
    EXPECT_TRUE(view.grabWindow().save(QDir(shots).filePath(QStringLiteral("home-against-fake-service.png"))));

    click(find(QStringLiteral("heroButton")));
    EXPECT_EQ(actions.played, QStringList{played.id}) << "the running hero plays its game";

    // End it from its card: confirmed, stopped at the service, gone from the page.
    click(find(endName));
    // Pressed only once it has come in: a press outside it while it grows would close it.
    ASSERT_TRUE(processEventsUntil([&] { return home->property("endDialog").value<QObject *>()->property("opened").toBool(); },
                                   std::chrono::seconds(5)));
    click(find(QStringLiteral("endDialogConfirm")));
    // The row disappears only once the page has seen the session go, so the service and the model
    // can be checked directly afterwards.
    ASSERT_TRUE(processEventsUntil([&] { return find(QStringLiteral("runningRow")) == nullptr; }, std::chrono::seconds(20)));
    // The service keeps an ended session and marks it, so the entry must still be present before
    // at() reads its flag.
    ASSERT_TRUE(harness.service().sessions().count(running));
    EXPECT_TRUE(harness.service().sessions().at(running).deleted);
    EXPECT_TRUE(model.activeSessions().isEmpty());
}

} // namespace
} // namespace veltrana::e2e

#include "HomeScreenServiceTests.moc"
