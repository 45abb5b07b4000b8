/*
 * Signs in through a partner's provider and checks which streaming address the session client will
 * accept. The provider comes from discovery, the login stores it in the session, and the session's
 * streaming address becomes the base of the create request. The same request is then sent through
 * two clients: one that knows only the configured domain and must refuse it, and one that also
 * takes the signed-in service and must succeed. The refusal is tested first, while the service
 * still has no sessions.
 */
#include "tests/e2e/FakeGFNService.h"

#include "VeltranaPhone/gfn/auth/AuthManager.h"
#include "VeltranaPhone/gfn/auth/NVIDIAAuthAPI.h"
#include "VeltranaPhone/gfn/session/CloudMatchClient.h"
#include "VeltranaPhone/gfn/session/CloudMatchError.h"
#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"
#include "VeltranaPhone/platform/InMemoryKeychain.h"
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/storage/AppPersistenceStore.h"
#include "VeltranaPhone/storage/KeychainCredentialStore.h"
#include "VeltranaPhone/ui/stream/session/StreamSessionAdapters.h"
#include "tests/support/TaskTesting.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana::e2e {
namespace {

using testing::runSync;

// Applied to each request separately, not to the test as a whole.
constexpr std::chrono::seconds requestLimit{15};

// Wraps the shared login task in a plain task for runSync(). The parameter is taken by value, so
// the coroutine keeps its own handle while it is suspended, and a failed login is rethrown through
// the co_await.
QCoro::Task<> signedIn(SharedTask<void> login)
{
    co_await login;
}

// A member of a partner signs in through the partner's identity provider, whose streaming service
// (named by discovery) is not under the configured service domain, and starts a session there.
TEST(PartnerProviderService, aPartnersMemberCreatesASessionAtTheServiceDiscoveryNamed)
{
    FakeGFNServiceOptions options;
    options.partnerProvider = true;
    options.pendingPolls = 0;
    FakeGFNService service(options);
    QTemporaryDir folder;
    const QString settingsPath = folder.filePath(QStringLiteral("gfn-auth.ini"));
    // The configuration, and later each CloudMatch client, is read from this file, so it must be
    // written first and the folder kept until the end.
    service.writeAuthConfiguration(settingsPath);
    const GFNAuthConfiguration configuration = GFNAuthConfiguration::fromSettingsFile(settingsPath);
    const QList<QSslCertificate> trust = configuration.trustedCertificates();

    const auto keychain = std::make_shared<InMemoryKeychain>();
    AppPersistenceStoreParts storeParts;
    storeParts.preferences = std::make_shared<InMemoryPreferencesStore>();
    storeParts.credentialStore = std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::riRodavNow, keychain);
    storeParts.xboxCredentialStore =
        std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::xboxCloudGaming, keychain);
    const auto store = std::make_shared<AppPersistenceStore>(std::move(storeParts));
    AuthManagerParts authParts;
    // Nothing renews in the background here.
    authParts.backgroundScheduler = {[](const QString &) {}, [](const QString &, const QDateTime &) {}};
    // The configuration and certificates are captured by value, so the factory depends on no local
    // variable of the test whenever the manager calls it.
    authParts.makeAPI = [configuration, trust]() -> std::shared_ptr<NVIDIAAuthAPIClient> {
        return std::make_shared<NVIDIAAuthAPI>(configuration, std::make_shared<NetworkAccessHTTPTransport>(trust),
                                               TimeSource::system());
    };
    authParts.persistence = store;
    authParts.time = TimeSource::system();
    authParts.builtInProvider = builtInNVIDIAProvider(configuration);
    AuthManager auth(std::move(authParts));

    const QList<LoginProvider> providers = runSync(auth.currentAPI()->discoverProviders(), requestLimit);
    const auto partner = std::find_if(providers.begin(), providers.end(),
                                      [](const LoginProvider &p) { return p.code == QLatin1String("PARTNER"); });
    // Checked before the iterator is dereferenced below.
    ASSERT_NE(partner, providers.end());
    const QString partnerService = QStringLiteral("https://localhost:%1/").arg(service.httpsPort());
    EXPECT_EQ(partner->streamingServiceUrl, partnerService);
    runSync(signedIn(auth.startLogin(*partner)), requestLimit);
    ASSERT_TRUE(auth.session());
    // The address has to survive the login, because the create request takes it from the session
    // and not from the discovery list.
    EXPECT_EQ(auth.session()->provider.streamingServiceUrl, partnerService);

    // The two clients differ only in signedInServiceBase, so a difference in their results can
    // come from nothing else. That callback is built from a pointer to the manager, which
    // therefore has to outlive the client.
    const auto makeClient = [&](bool trustsDiscovery) {
        CloudMatchClient::Dependencies dependencies;
        dependencies.transport = std::make_shared<NetworkAccessHTTPTransport>(trust);
        dependencies.time = TimeSource::system();
        dependencies.deviceId = [] { return QStringLiteral("E2E-DEVICE"); };
        dependencies.timezoneOffsetMilliseconds = [] { return qint64(0); };
        dependencies.maximumOutputChannels = [] { return 2; };
        dependencies.configuration = CloudMatchConfiguration::fromSettingsFile(settingsPath);
        if (trustsDiscovery) // as the stream screen's client is made
            dependencies.signedInServiceBase = signedInStreamingService(&auth);
        return std::make_unique<CloudMatchClient>(std::move(dependencies));
    };
    SessionCreateRequest request;
    request.appId = QStringLiteral("100013311");
    request.token = runSync(auth.validServiceToken(), requestLimit);
    request.streamingBaseUrl = auth.session()->provider.streamingServiceUrl;
    request.skipNvidiaFallback = true;

    // Only the configured domain: the partner's address is refused before anything is sent.
    const auto strict = makeClient(false);
    try {
        runSync(strict->createSession(request), requestLimit);
        // Reached only when no exception was thrown. A different exception type is not caught here
        // and fails the test as well.
        ADD_FAILURE() << "the partner's service was trusted without discovery";
    } catch (const CloudMatchError &error) {
        EXPECT_EQ(error.kind(), CloudMatchError::Kind::untrustedServiceHost);
    }
    // Confirms from the service's side that the refused request left no session behind.
    EXPECT_TRUE(service.sessions().empty());

    const auto client = makeClient(true);
    const SessionInfo created = runSync(client->createSession(request), requestLimit);
    EXPECT_FALSE(created.sessionId.isEmpty());
    ASSERT_EQ(service.sessions().size(), 1u);
    // Searches from the newest request backwards, so it finds the latest session post.
    const auto posted = std::find_if(service.requests().rbegin(), service.requests().rend(), [](const HTTPSRequest &r) {
        return r.method == "POST" && r.path == "/v2/session";
    });
    ASSERT_NE(posted, service.requests().rend());
    // The Host header includes the port because it isn't the HTTPS default: with port 50443 it
    // would read localhost:50443.
    EXPECT_EQ(posted->header("Host"), QStringLiteral("localhost:%1").arg(service.httpsPort()).toLatin1())
        << "the request went to the partner's host name";
}

} // namespace
} // namespace veltrana::e2e
