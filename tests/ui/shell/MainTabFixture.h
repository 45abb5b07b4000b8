/*
 * Puts a PhoneMainTabState on scripted collaborators, so a test can drive it and read back what it
 * asked for. The constructor fills ShellServices::Parts with pointers and lambdas into the
 * fixture, so replies scripted on the shared fakes reach the model that the factory builds. A test
 * calls makeState first, then loadWith, which scripts the replies before it calls appear. Results
 * gather in events, builds and the cancels list.
 */
#pragma once

#include "VeltranaPhone/coordination/CloudSessionCoordinator.h"
#include "VeltranaPhone/ui/shell/PhoneMainTabState.h"

#include "tests/gfn/games/GamesViewModelFakes.h"
#include "tests/support/TaskTesting.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The main tab view's services over fakes: a games view model on scripted catalog, session and
// membership services, recorded memory life-cycle calls and store-account cancels.
namespace veltrana::testing {

// Store-account work as the tab view stops it: every cancel with its reset flag.
struct CancelRecordingStores final : games::StoreConnectionsControl
{
    QList<bool> cancels;
    [[nodiscard]] bool isBusy() const override { return false; }
    void observeBusy(std::function<void()>) override {} // never busy
    void cancel(bool reset) override { cancels.append(reset); }
    [[nodiscard]] QList<games::StoreAccount> stores() const override { return {}; }
    // The completion is dropped, so a test must not wait for a connect or disconnect to finish.
    void connect(games::StoreAccount, games::LibraryAccountContext, Completion) override {}
    void disconnect(games::StoreAccount, games::LibraryAccountContext, Completion) override {}
};

inline GameInfo game(const QString &id, const QList<std::optional<QString>> &appIds)
{
    GameInfo info;
    info.id = id;
    info.title = id;
    for (const std::optional<QString> &appId : appIds) {
        GameVariant variant;
        // The size is read before the append, so variants are numbered from 0: game g with two app
        // ids gets g0 and g1.
        variant.id = id + QString::number(info.variants.size());
        variant.appId = appId;
        info.variants.append(variant);
    }
    return info;
}

// A session may lack an app id; it must then match no variant, not even one that lacks its id too.
inline ActiveSessionInfo listed(const QString &sessionId, std::optional<QString> appId)
{
    ActiveSessionInfo session;
    session.sessionId = sessionId;
    session.status = 2;
    session.appId = std::move(appId);
    return session;
}

class MainTabFixture : public ::testing::Test
{
protected:
    MainTabFixture()
    {
        // The service's own provider: only its accounts have a membership to refresh.
        account.signIn(QStringLiteral("built-in-idp"), QStringLiteral("user"));
        account.tokens.answerAlways(QStringLiteral("token"));
        ShellServices::Parts parts;
        parts.account = &account;
        parts.sessionCoordinator = &coordinator;
        parts.makeGamesViewModel = [this] {
            // Counted so that a test can prove that no second model was built.
            ++builds;
            GamesViewModelServices services;
            services.gamesClient = catalog;
            services.cloudMatchClient = sessions;
            services.membershipClient = membership;
            services.persistence = store;
            // Made anew on each build, unlike the fakes around it, which the fixture shares so
            // that tests can script them.
            services.libraryRefreshCoordinator = std::make_shared<FakeRefreshCoordinator>();
            services.storeConnections = stores;
            services.screenMaximumFramesPerSecond = [] { return qint64(60); };
            services.configuration.builtInIdpId = QStringLiteral("built-in-idp");
            return std::make_unique<GamesViewModel>(std::move(services));
        };
        parts.streamWillOpen = [this] { events.append(QStringLiteral("willOpen")); };
        parts.streamDidClose = [this] { events.append(QStringLiteral("didClose")); };
        // Kept apart from the preferences behind store, so one-time flags and saved settings can
        // be checked separately.
        parts.defaults = defaults;
        parts.screenNativeSize = [this] { return screen; };
        // A fixed clock lets a test compare the time a stream was left exactly.
        parts.now = [] { return QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC); };
        services = std::make_unique<ShellServices>(std::move(parts));
    }

    std::unique_ptr<PhoneMainTabState> makeState(bool loadsRemoteData = true)
    {
        return std::make_unique<PhoneMainTabState>(services.get(), loadsRemoteData);
    }

    // The first load with a catalog and a session list, as the service answers them.
    void loadWith(PhoneMainTabState &state, QList<GameInfo> games, QList<ActiveSessionInfo> running)
    {
        catalog->catalog.answerAlways(games);
        catalog->library.answerAlways({});
        sessions->replies.answerAlways(running);
        membership->serverIds.answerAlways(QStringLiteral("VPC"));
        // A failing subscription must not keep the first load from completing, as the last
        // assertion here checks.
        membership->subscriptions.failAlways(std::make_exception_ptr(std::runtime_error("no membership")));
        // Attached before appear, so a signal sent at once is counted too.
        QSignalSpy finished(&state, &PhoneMainTabState::initialLoadFinished);
        state.appear();
        // A failed ASSERT returns from this helper alone, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(processEventsUntil([&] { return finished.count() > 0; }, std::chrono::seconds(5)));
        ASSERT_TRUE(state.games()->hasCompletedInitialLoad());
    }

    // Member order matters: store is built from preferences and folder, so both come before it,
    // and services is destroyed before the account and coordinator it was given.
    QTemporaryDir folder;
    FakeAccount account;
    CloudSessionCoordinator coordinator{TimeSource::system()};
    std::shared_ptr<FakeCatalog> catalog = std::make_shared<FakeCatalog>();
    std::shared_ptr<FakeSessions> sessions = std::make_shared<FakeSessions>();
    std::shared_ptr<FakeMembership> membership = std::make_shared<FakeMembership>();
    std::shared_ptr<InMemoryPreferencesStore> preferences = std::make_shared<InMemoryPreferencesStore>();
    std::shared_ptr<AppPersistenceStore> store = memoryStore(preferences, folder.path());
    std::shared_ptr<CancelRecordingStores> stores = std::make_shared<CancelRecordingStores>();
    std::shared_ptr<InMemoryPreferencesStore> defaults = std::make_shared<InMemoryPreferencesStore>();
    std::pair<int, int> screen{2556, 1179};
    std::unique_ptr<ShellServices> services;
    QStringList events;
    int builds = 0;
};

} // namespace veltrana::testing
