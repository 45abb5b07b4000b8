/*
 * Runs the games view model against the fake service, first signed in and then with an account
 * that can't get a token. The fixture builds one transport, one persistence store and the clients,
 * and makeModel() wires a new view model to them each time it is called. Because both models in
 * the test share the store, whatever the first one saves is what the second can load. The
 * service's settings file has to be written before any client configuration is read from it.
 */
#include "tests/e2e/CloudGameHarness.h"

#include "VeltranaPhone/gfn/auth/AuthError.h"
#include "VeltranaPhone/gfn/catalog/GamesClient.h"
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/gfn/session/CloudMatchConfiguration.h"
#include "VeltranaPhone/gfn/session/MESClient.h"
#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"
#include "VeltranaPhone/platform/InMemoryKeychain.h"
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/storage/KeychainCredentialStore.h"
#include "tests/support/TaskTesting.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana::e2e {
namespace {

using testing::runSync;

// The signed-in account, with the network gone: every token request fails as it would offline.
class OfflineAccount final : public GamesAccount
{
public:
    explicit OfflineAccount(AuthManager &manager) : m_manager(manager) {}
    // The session still comes from the real manager, so the account looks signed in and only its
    // token calls fail.
    [[nodiscard]] std::optional<AuthSession> session() const override { return m_manager.session(); }
    QCoro::Task<QString> validServiceToken(CancellationToken = {}) override
    {
        // The co_return after the throw is never reached, but it makes this function a coroutine.
        // The exception is therefore kept in the task and rethrown where the caller awaits it, as
        // a failed request would be, rather than thrown from the call itself.
        throw AuthError::tokenRefreshFailed(QStringLiteral("offline"));
        co_return QString();
    }
    QCoro::Task<QString> refreshAfterRejectedToken(QString, CancellationToken = {}) override
    {
        throw AuthError::tokenRefreshFailed(QStringLiteral("offline"));
        co_return QString();
    }

private:
    // Held by reference, so the manager must outlive this account; in the test it belongs to the
    // harness, which the fixture keeps until the end.
    AuthManager &m_manager;
};

// The games hub of the app over the real catalog, session and membership clients, against the
// fake service over HTTPS, with the real persistence store.
class GamesHubService : public ::testing::Test
{
protected:
    GamesHubService() : harness(FakeGFNServiceOptions{})
    {
        const QString settingsPath = folder.filePath(QStringLiteral("gfn-auth.ini"));
        // Every fromSettingsFile() call below reads this file, so it has to exist first.
        harness.service().writeAuthConfiguration(settingsPath);
        // The catalog and membership clients share this transport, which is given the fake
        // service's certificates for its HTTPS connections.
        transport = std::make_shared<NetworkAccessHTTPTransport>(harness.service().trustStore());
        auto keychain = std::make_shared<InMemoryKeychain>();
        AppPersistenceStoreParts parts;
        parts.preferences = std::make_shared<InMemoryPreferencesStore>();
        // The cache directory lies in the temporary folder, so each test starts without data from
        // an earlier run.
        parts.cacheDirectory = folder.filePath(QStringLiteral("Caches"));
        parts.credentialStore = std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::riRodavNow, keychain);
        parts.xboxCredentialStore =
            std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::xboxCloudGaming, keychain);
        store = std::make_shared<AppPersistenceStore>(std::move(parts));

        GamesClient::Dependencies dependencies;
        dependencies.transport = transport;
        dependencies.metadataCache = store;
        dependencies.localeCodeProvider = [] { return QStringLiteral("en_US"); };
        dependencies.listLocaleCodeProvider = [] { return QStringLiteral("en-US"); };
        gamesClient = std::make_shared<GamesClient>(GamesClientConfiguration::fromSettingsFile(settingsPath),
                                                    std::move(dependencies));
        membership = std::make_shared<MESClient>(transport, MESConfiguration::fromSettingsFile(settingsPath),
                                                 [] { return QStringLiteral("en_US"); });
        configuration = GamesViewModelConfiguration::fromDeployment(
            GFNAuthConfiguration::fromSettingsFile(settingsPath), CloudMatchConfiguration::fromSettingsFile(settingsPath));
    }

    std::unique_ptr<GamesViewModel> makeModel()
    {
        GamesViewModelServices services;
        services.gamesClient = gamesClient;
        // The harness owns the client. The empty deleter lets it be passed as a shared pointer
        // without being deleted when the last copy goes, which means the model must not outlive
        // the harness.
        services.cloudMatchClient = std::make_shared<CloudMatchActiveSessions>(
            std::shared_ptr<CloudMatchClient>(&harness.cloudMatch(), [](CloudMatchClient *) {}));
        services.membershipClient = membership;
        services.persistence = store;
        services.configuration = configuration;
        services.localeCodeProvider = [] { return QStringLiteral("en_US"); };
        services.screenMaximumFramesPerSecond = [] { return 60; };
        return std::make_unique<GamesViewModel>(std::move(services));
    }

    // Members are destroyed in reverse order, so the harness and the temporary folder outlast the
    // store and clients declared below them. Moving either one down would break that.
    CloudGameHarness harness;
    QTemporaryDir folder;
    std::shared_ptr<HTTPTransport> transport;
    std::shared_ptr<AppPersistenceStore> store;
    std::shared_ptr<GamesClient> gamesClient;
    std::shared_ptr<MESClient> membership;
    GamesViewModelConfiguration configuration;
};

TEST_F(GamesHubService, startUpLoadsTheAccountShowsItsSessionsAndComesBackFromTheCachesOffline)
{
    harness.signIn();
    ASSERT_TRUE(harness.auth().session());
    // The account is declared before the model, so it is still there while the model is destroyed.
    AuthManagerGamesAccount account(&harness.auth());

    auto model = makeModel();
    EXPECT_FALSE(configuration.builtInIdpId.isEmpty()) << "the deployment names its built-in provider";
    runSync(model->loadInitialData(&account), std::chrono::seconds(60));
    ASSERT_TRUE(model->hasCompletedInitialLoad());
    EXPECT_EQ(model->catalogLoadPhase(), DatasetLoadPhase::loaded());
    EXPECT_EQ(model->libraryLoadPhase(), DatasetLoadPhase::loaded());
    EXPECT_EQ(model->activeSessionsLoadPhase(), DatasetLoadPhase::loaded());
    EXPECT_EQ(model->currentVpcId(), QStringLiteral("FAKE-LOOP-01"));
    // The browse's games and the public list's extra titles.
    const qsizetype catalogSize = model->mainGames().size();
    ASSERT_GE(catalogSize, harness.service().catalog().games().size());
    ASSERT_FALSE(model->libraryGames().isEmpty());
    EXPECT_EQ(model->filteredStoreGamesModel()->count(), catalogSize);
    EXPECT_EQ(model->storeFilterBaseCount(), catalogSize);
    // The catalog shows what the account owns, the library the catalog's details.
    qsizetype inLibrary = 0;
    // Counts the catalog entries marked as owned. The total must equal the library's size, so an
    // owned game missing from the catalog, or one left unmarked there, shows up as a difference.
    for (const GameInfo &game : model->mainGames())
        inLibrary += game.isInLibrary ? 1 : 0;
    EXPECT_EQ(inLibrary, model->libraryGames().size());
    EXPECT_FALSE(model->storeFilterOptions().stores.isEmpty());

    // A session the account starts shows up as a game on the home screen.
    const GameInfo played = model->mainGames().at(2);
    // These checks come before first() on the list and the dereference of the optional app id,
    // neither of which may be used when empty.
    ASSERT_FALSE(played.variants.isEmpty());
    ASSERT_TRUE(played.variants.first().appId);
    SessionCreateRequest request;
    request.appId = *played.variants.first().appId;
    request.token = harness.serviceToken();
    request.streamingBaseUrl = harness.auth().session()->provider.streamingServiceUrl;
    (void)runSync(harness.cloudMatch().createSession(request), std::chrono::seconds(20));
    // The session was created directly through the CloudMatch client, not through the model, so
    // the test refreshes the model before it expects the session there.
    runSync(model->refreshActiveSessions(&account), std::chrono::seconds(20));
    ASSERT_EQ(model->activeSessions().size(), 1);
    ASSERT_EQ(model->activeSessionGames().size(), 1);
    EXPECT_EQ(model->activeSessionGames().first().id, played.id);

    // Only the first four characters are used, in lower case, so the search has to match part of a
    // title and ignore case. Other titles may match as well, which is why the count is only
    // bounded by the catalog size.
    model->setStoreSearchText(played.title.left(4).toLower());
    EXPECT_TRUE(model->filteredStoreGames().contains(played));
    EXPECT_LE(model->filteredStoreGamesModel()->count(), catalogSize);

    // The next launch, offline: the catalog and library come back from the caches.
    const QList<GameInfo> library = model->libraryGames();
    // The first model goes before the second is made, so nothing of its in-memory state can be
    // carried over; the shared store is what links the two launches.
    model.reset();
    OfflineAccount offline(harness.auth());
    auto relaunched = makeModel();
    runSync(relaunched->loadInitialData(&offline), std::chrono::seconds(30));
    EXPECT_TRUE(relaunched->hasCompletedInitialLoad());
    EXPECT_EQ(relaunched->catalogLoadPhase(), DatasetLoadPhase::loaded());
    EXPECT_EQ(relaunched->mainGames().size(), catalogSize);
    EXPECT_EQ(relaunched->libraryGames().size(), library.size());
    EXPECT_EQ(relaunched->currentVpcId(), QStringLiteral("FAKE-LOOP-01"));
    // Unlike the catalog and library, the active sessions are expected to report a failure here
    // rather than an earlier result, even though the initial load as a whole completes.
    EXPECT_EQ(relaunched->activeSessionsLoadPhase(), DatasetLoadPhase::failed("Session status unavailable"));
}

} // namespace
} // namespace veltrana::e2e
