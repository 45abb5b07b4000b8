#pragma once

#include "VeltranaPhone/coordination/CloudSessionCoordinator.h"
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "tests/gfn/games/GamesTestSupport.h"
#include "tests/gfn/games/GamesViewModelFakes.h"
#include "tests/support/EventWaiting.h"
#include "tests/support/TaskTesting.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

namespace veltrana::testing {

// The screens' owner as the main tab view plays it: records every game handed to it.
class RecordingActions : public QObject
{
    Q_OBJECT

public:
    QStringList details;
    // Ids of the played games, in step with `played`: entry n of one belongs to entry n of the
    // other.
    QStringList plays;
    QList<GameInfo> played;

    Q_INVOKABLE void showDetail(const QVariant &game) { details.append(game.value<GameInfo>().id); }
    Q_INVOKABLE void play(const QVariant &game)
    {
        // The game goes in first because the next line reads the id back from the list's last
        // entry.
        played.append(game.value<GameInfo>());
        plays.append(played.last().id);
    }
};

inline ActiveSessionInfo listedSession(QString id, QString appId)
{
    ActiveSessionInfo session;
    session.sessionId = std::move(id);
    session.appId = std::move(appId);
    session.status = 2;
    return session;
}

// A catalog that fills every home row: Alpha (action, two stores), Beta (free to play, action),
// Gamma (adventure), Delta (free to play, but in the library), Epsilon (action).
inline QList<GameInfo> homeCatalog()
{
    GameInfo alpha = game("1", "Alpha", {variant("1a", "STEAM", true, std::nullopt, QString("app-1")),
                                         variant("1b", "EPIC", false, std::nullopt, QString("app-1e"))},
                          {"Action"});
    alpha.developer = QStringLiteral("Alpha Studio");
    alpha.publisher = QStringLiteral("Alpha Studio");
    alpha.longDescription = QStringLiteral("Alpha is a game about the first letter.");
    alpha.boxArtUrl = QStringLiteral("");
    GameInfo beta = game("2", "Beta", {variant("2a", "STEAM", false, std::nullopt, QString("app-2"))},
                         {"Free to Play", "Action"});
    GameInfo gamma = game("3", "Gamma", {variant("3a", "GOG", false, std::nullopt, QString("app-3"))}, {"Adventure"});
    GameInfo delta = game("4", "Delta", {variant("4a", "STEAM", true, std::nullopt, QString("app-4"))}, {"Free to Play"});
    GameInfo epsilon = game("5", "Epsilon", {variant("5a", "STEAM", false, std::nullopt, QString("app-5"))}, {"Action"});
    return {alpha, beta, gamma, delta, epsilon};
}

// Picks Delta by its position, index 3 of homeCatalog(), so a change to that order changes the
// library too. Only this copy is marked as in the library; the catalog's own Delta is not.
inline QList<GameInfo> homeLibrary()
{
    GameInfo delta = homeCatalog().at(3);
    delta.isInLibrary = true;
    return {delta};
}

// A games view model over the fakes of its services and the real persistence store, signed in
// as user-1.
class ScreensFixture
{
public:
    ScreensFixture()
    {
        // Built in the body, when every member exists: the folder is declared further down but
        // already has its path here.
        store = memoryStore(preferences, cacheFolder.path());
        account.signIn(QStringLiteral("idp-one"), QStringLiteral("user-1"));
        account.tokens.answerAlways(QStringLiteral("token-1"));
    }
    virtual ~ScreensFixture()
    {
        // The view model goes first, while the fakes it uses still live, and the events it leaves
        // behind are then handled before the members are destroyed.
        model.reset();
        drainEvents();
    }

    // Made on the first call, so a test can still change the fakes, the preferences or the time
    // before the model sees them.
    GamesViewModel &viewModel()
    {
        if (!model)
            model = makeModel();
        return *model;
    }

    // A further model over the same fakes and store, as after a restart of the app. The caller
    // owns it and must drop it before the fixture, because its clock reads a member of the
    // fixture.
    std::unique_ptr<GamesViewModel> makeModel()
    {
        GamesViewModelServices services;
        services.gamesClient = catalog;
        services.cloudMatchClient = sessions;
        services.membershipClient = membership;
        services.persistence = store;
        services.libraryRefreshCoordinator = refresh;
        services.storeConnections = stores;
        services.configuration = {QStringLiteral("built-in-idp"), QStringLiteral("https://default.example")};
        services.localeCodeProvider = [] { return QStringLiteral("en_US"); };
        services.screenMaximumFramesPerSecond = [] { return 60; };
        // Reads the member on each call, so a test moves the model's time by assigning `now`.
        services.now = [this] { return now; };
        return std::make_unique<GamesViewModel>(std::move(services));
    }

    // The whole first load, answered at once.
    void load(QList<GameInfo> catalogGames = homeCatalog(), QList<GameInfo> libraryGames = homeLibrary(),
              QList<ActiveSessionInfo> listed = {})
    {
        membership->serverIds.answerAlways(QStringLiteral("vpc-1"));
        catalog->catalog.answerAlways(std::move(catalogGames));
        catalog->library.answerAlways(std::move(libraryGames));
        sessions->replies.answerAlways(std::move(listed));
        // The subscription request fails on purpose: the first load has to complete without it, as
        // the assertion below checks.
        membership->subscriptions.failAlways(std::make_exception_ptr(Error(QStringLiteral("offline"))));
        runSync(viewModel().loadInitialData(&account));
        // A fatal assertion leaves only load(), not the test that called it.
        ASSERT_TRUE(viewModel().hasCompletedInitialLoad());
    }

    FakeAccount account;
    std::shared_ptr<FakeCatalog> catalog = std::make_shared<FakeCatalog>();
    std::shared_ptr<FakeSessions> sessions = std::make_shared<FakeSessions>();
    std::shared_ptr<FakeMembership> membership = std::make_shared<FakeMembership>();
    std::shared_ptr<FakeRefreshCoordinator> refresh = std::make_shared<FakeRefreshCoordinator>();
    std::shared_ptr<FakeStoreConnections> stores = std::make_shared<FakeStoreConnections>();
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    // Runs on the system clock, so changing `now` does not move it.
    CloudSessionCoordinator coordinator{TimeSource::system()};
    std::shared_ptr<InMemoryPreferencesStore> preferences = std::make_shared<InMemoryPreferencesStore>();
    QTemporaryDir cacheFolder;
    std::shared_ptr<AppPersistenceStore> store;
    std::unique_ptr<GamesViewModel> model;
};

} // namespace veltrana::testing
