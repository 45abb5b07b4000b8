// The Xbox side as the application starts it: one environment, the account manager over it and
// the shared catalog cache.

#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/xbox/auth/XboxCapabilityAdapter.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogCache.h"
#include "VeltranaPhone/xbox/catalog/XboxCloudCatalogClient.h"
#include "VeltranaPhone/xbox/production/XboxCloudApplicationEnvironment.h"
#include "VeltranaPhone/xbox/session/XboxCloudInstallationIdentityStore.h"

#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/KeychainPersistenceStore.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TaskTesting.h"
#include "tests/xbox/catalog/CatalogItems.h"
#include "tests/xbox/session/XboxSessionTestSupport.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana::xbox {
namespace {

using veltrana::testing::FakeHTTPTransport;
using veltrana::testing::runSync;

// Every member given: fakes for the network, a 1080p screen at scale 1, logs in `caches`.
XboxCloudApplicationServices completeServices(const QString &caches,
                                              std::function<std::shared_ptr<HTTPTransport>()> makeTransport = [] {
                                                  return std::make_shared<FakeHTTPTransport>();
                                              })
{
    // The set is complete on purpose: a test then replaces or clears one member, and what changes
    // in the result comes from that member. The preferences store is new on each call, so two sets
    // share no stored values unless the caller puts the same store in both.
    XboxCloudApplicationServices services;
    services.makeEphemeralTransport = std::move(makeTransport);
    services.preferences = std::make_shared<InMemoryPreferencesStore>();
    services.screenMetrics = [] { return XboxCloudScreenMetrics{1920, 1080, 1.0}; };
    services.hostDevice = [] {
        return XboxCloudHostDevice{QStringLiteral("Maker"), QStringLiteral("Box"), QStringLiteral("Linux"),
                                   QStringLiteral("12")};
    };
    services.logLocations = FileLocations{caches, std::nullopt};
    return services;
}

TEST(XboxCloudApplicationEnvironment, StartsTheProductionServiceWithoutTouchingTheNetwork)
{
    // Captured by reference in the factory below, so it has to be declared first and outlive the
    // environment and the manager, which may still call the factory.
    int transportsMade = 0;
    QTemporaryDir caches;
    const XboxCloudApplicationServices services = completeServices(caches.path(), [&transportsMade] {
        ++transportsMade;
        return std::make_shared<FakeHTTPTransport>();
    });
    const XboxCloudEnvironment environment = makeXboxCloudApplicationEnvironment(services);

    ASSERT_TRUE(environment.service);
    EXPECT_FALSE(environment.serviceConfigurationFailure);
    EXPECT_TRUE(environment.isAuthenticationConfigured());
    const CloudGamingProviderCapabilities capabilities = XboxCapabilityAdapter(environment).capabilities();
    EXPECT_TRUE(capabilities.availability.isSupported());
    EXPECT_TRUE(capabilities.account.isSupported());
    // Read after the environment was built and its capabilities asked for, so neither step may
    // make a transport.
    EXPECT_EQ(transportsMade, 0) << "the runtime graphs wait for their first use";

    // The account manager's deactivation, which every launch with GFN selected runs, reaches the
    // environment: both graphs go, and the next client is built over new ones.
    QTemporaryDir folder;
    auto cache = std::make_shared<XboxCatalogCache>(folder.path());
    XboxAuthManagerParts parts = makeXboxAuthManagerParts(environment, nullptr, cache);
    // Replaced before the parts are moved into the manager. These fakes do not raise
    // transportsMade, so the counts below belong to the environment's own graphs.
    parts.makeOAuthTransport = [] { return std::make_shared<FakeHTTPTransport>(); };
    XboxAuthManager manager(std::move(parts));
    // First use of the service: making a client builds the graphs that were still waiting, and the
    // counter leaves zero. The cast reaches the concrete client, whose parts show which session
    // provider it was given.
    const auto before = std::dynamic_pointer_cast<XboxCloudCatalogClient>(environment.service->makeCatalogClient());
    ASSERT_TRUE(before);
    const int madeForTheFirstGraphs = transportsMade;
    EXPECT_GE(madeForTheFirstGraphs, 1);
    runSync(manager.deactivate());
    // Made through the same environment.service as the first, so the factories have to go on
    // working once their graphs are gone. A provider equal to the first client's would mean the
    // deactivation had not reached the environment.
    const auto after = std::dynamic_pointer_cast<XboxCloudCatalogClient>(environment.service->makeCatalogClient());
    EXPECT_NE(after->parts().sessionProvider, before->parts().sessionProvider);
    EXPECT_GT(transportsMade, madeForTheFirstGraphs);
}

// Two launches are played by calling launch twice over one preferences store. The identifier the
// first one reports has to be found in the store and come back from the second, and the display
// size has to be the injected one.
TEST(XboxCloudApplicationEnvironment, TheInstallationIdentifierOutlivesALaunchAndTheScreenIsTheApps)
{
    const auto preferences = std::make_shared<InMemoryPreferencesStore>();
    QTemporaryDir caches;
    const auto launch = [&preferences, &caches] {
        XboxCloudApplicationServices services = completeServices(caches.path());
        // Takes the place of the new store completeServices made. Without this line the second
        // launch would start from empty preferences and have no identifier to read back.
        services.preferences = preferences;
        services.screenMetrics = [] { return XboxCloudScreenMetrics{2560, 1440, 1.0}; };
        XboxCloudStreamRuntimeContext::Parts stream = makeXboxCloudApplicationContextParts(std::move(services)).stream;
        stream.credentialProvider = [] { return std::make_shared<veltrana::xbox::testing::FakeXSTSCredentials>(); };
        return XboxCloudStreamRuntimeContext::make(std::move(stream));
    };
    const XboxCloudDeviceInformation first = launch()->deviceInformation();
    EXPECT_EQ(preferences->text(XboxCloudInstallationIdentityStore::preferencesKey), first.sdkInstallID);
    EXPECT_EQ(launch()->deviceInformation().sdkInstallID, first.sdkInstallID) << "the next launch presents the same one";
    EXPECT_EQ(first.displayWidthInPixels, 2560);
    EXPECT_EQ(first.displayHeightInPixels, 1440);

    EXPECT_TRUE(makeXboxCloudApplicationContextParts(completeServices(caches.path())).stream.makeRTCEventLog);
}

// A screen of 2560 by 1440 pixels at scale 2 is told to the service as the 1280 by 720 points it
// shows at density 2: the scale is the screen's, not 1.
TEST(XboxCloudApplicationEnvironment, TheDeviceInformationTakesTheScreensScale)
{
    QTemporaryDir caches;
    // Expected sizes are the screen's pixels divided by its scale: 2532 / 3 = 844 and 1170 / 3 =
    // 390, at density 3. The figures divide evenly, so no rounding is involved. The row at scale 1
    // keeps 1920 by 1080, which a fixed divisor of 2 would halve.
    const struct
    {
        XboxCloudScreenMetrics screen;
        qint64 width;
        qint64 height;
        double density;
    } cases[] = {
        {{2560, 1440, 2.0}, 1280, 720, 2.0},
        {{1920, 1080, 1.0}, 1920, 1080, 1.0},
        {{2532, 1170, 3.0}, 844, 390, 3.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.screen.scale);
        XboxCloudApplicationServices services = completeServices(caches.path());
        services.screenMetrics = [screen = c.screen] { return screen; };
        const XboxCloudEnvironment environment = makeXboxCloudApplicationEnvironment(std::move(services));
        ASSERT_TRUE(environment.service && environment.service->makeStreamController);
        const auto controller = environment.service->makeStreamController(
            [](CancellationToken) -> QCoro::Task<QString> { co_return QString(); });
        ASSERT_TRUE(controller && controller->dependencies().deviceInformationProvider);
        const XboxCloudDeviceInformation device = controller->dependencies().deviceInformationProvider();
        EXPECT_EQ(device.displayWidthInPixels, c.width);
        EXPECT_EQ(device.displayHeightInPixels, c.height);
        EXPECT_DOUBLE_EQ(device.pixelDensity, c.density);
    }
}

// Each member the application lends is required: the environment is not built without one, and
// the refusal names it (it is no profile failure to fall back from).
TEST(XboxCloudApplicationEnvironment, ServicesWithoutAMemberAreRefusedByName)
{
    QTemporaryDir caches;
    const struct
    {
        // Serves as the trace and as the end of the expected hook name, so it has to match the
        // member's spelling: hostDevice is expected back as
        // XboxCloudApplicationServices::hostDevice. A member newly required of the application
        // needs a row here.
        const char *member;
        std::function<void(XboxCloudApplicationServices &)> clear;
    } cases[] = {
        {"makeEphemeralTransport", [](auto &services) { services.makeEphemeralTransport = nullptr; }},
        {"preferences", [](auto &services) { services.preferences = nullptr; }},
        {"screenMetrics", [](auto &services) { services.screenMetrics = nullptr; }},
        {"hostDevice", [](auto &services) { services.hostDevice = nullptr; }},
        {"logLocations", [](auto &services) { services.logLocations.reset(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.member);
        // Complete again for every row, so exactly one member is missing when the environment is
        // asked for.
        XboxCloudApplicationServices services = completeServices(caches.path());
        c.clear(services);
        // Written out rather than left to EXPECT_THROW because the error's hook list is examined.
        // An exception of another type is not caught here and fails the test through gtest.
        try {
            (void)makeXboxCloudApplicationEnvironment(std::move(services));
            ADD_FAILURE() << "built without it";
        } catch (const MissingHookError &error) {
            EXPECT_EQ(error.hooks(), QStringList{QStringLiteral("XboxCloudApplicationServices::") + QLatin1String(c.member)});
        }
    }
}

// The application's Xbox transport: a network session of its own each time, never the thread's
// shared one, with no cache; cookies live in it, and go with it.
TEST(XboxCloudApplicationEnvironment, EachXboxTransportHasANetworkSessionOfItsOwn)
{
    const auto first = std::dynamic_pointer_cast<NetworkAccessHTTPTransport>(makeXboxEphemeralTransport());
    const auto second = std::dynamic_pointer_cast<NetworkAccessHTTPTransport>(makeXboxEphemeralTransport());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->session(), second->session());
    EXPECT_NE(first->session(), NetworkAccessHTTPTransport::sharedSession());
    EXPECT_EQ(first->session()->cache(), nullptr);
    // Qt gives a QNetworkAccessManager a cookie jar of its own by default. Two jars mean that a
    // cookie set through one transport is not sent by the other.
    ASSERT_NE(first->session()->cookieJar(), nullptr);
    EXPECT_NE(first->session()->cookieJar(), second->session()->cookieJar());
    EXPECT_TRUE(first->trustedCertificates().isEmpty()) << "the system's trust, not a deployment's";
}

TEST(XboxCloudApplicationEnvironment, TheManagerClearsAnExpiredAccountsSnapshotsFromTheCatalogCache)
{
    QTemporaryDir caches;
    const XboxCloudEnvironment environment = makeXboxCloudApplicationEnvironment(completeServices(caches.path()));
    QTemporaryDir folder;
    auto cache = std::make_shared<XboxCatalogCache>(folder.path());
    // The two keys differ in the scope alone, scope-1 against scope-2, with the other three fields
    // the same. What separates them at the end is therefore the account's scope.
    const XboxCatalogCacheKey mine{xboxCloudGamingProviderIdentifier, QStringLiteral("scope-1"), QStringLiteral("en-US"),
                                   QStringLiteral("US")};
    const XboxCatalogCacheKey other{xboxCloudGamingProviderIdentifier, QStringLiteral("scope-2"),
                                    QStringLiteral("en-US"), QStringLiteral("US")};
    const XboxCatalogSnapshot snapshot({testing::item(QStringLiteral("A"))}, QDateTime::currentDateTimeUtc());
    runSync(cache->store(snapshot, mine));
    runSync(cache->store(snapshot, other));

    const auto keychain = std::make_shared<InMemoryKeychain>();
    // The parts take this store as a bare pointer, so the test keeps it alive; declared before the
    // manager, it is destroyed after it.
    const auto store = veltrana::testing::keychainPersistenceStore(keychain);

    XboxAuthManagerParts parts = makeXboxAuthManagerParts(environment, store.get(), cache);
    const auto configuration = MicrosoftDeviceCodeOAuthConfiguration::production();
    parts.initialSession = XboxRefreshTokenCredential{1, configuration.tenant(), configuration.clientID(),
                                                      configuration.scopes(), QStringLiteral("refresh-0"),
                                                      QStringLiteral("scope-1")}
                               .toSession();
    // Expired one second ago, so the manager finds it out of date at once. The scope has to be
    // scope-1, as in the session and in mine, or the snapshots checked below would belong to some
    // other account.
    parts.initialAccount = XboxCloudAuthorizedAccount{QStringLiteral("AUTH-1"), QStringLiteral("scope-1"),
                                                      QStringLiteral("Player"),
                                                      QDateTime::currentDateTimeUtc().addSecs(-1)};
    // Nothing may leave the machine: the renewal of the Microsoft token meets a fake too.
    parts.makeOAuthTransport = [] { return std::make_shared<FakeHTTPTransport>(); };
    XboxAuthManager manager(std::move(parts));
    // The authorisation that follows fails against a transport with nothing to answer; what
    // matters is that the expired account's snapshots went first.
    runSync(manager.refreshAuthorizedAccount(), std::chrono::seconds(10));
    // The first look-up has to come back empty and the second to find its snapshot: the removal
    // goes by scope and does not empty the cache.
    EXPECT_FALSE(runSync(cache->snapshot(mine)));
    EXPECT_TRUE(runSync(cache->snapshot(other)));
    EXPECT_FALSE(manager.isSignedIn());
    // Deactivate and drain before the locals go, so that work still queued runs while the manager,
    // the store and the cache exist.
    runSync(manager.deactivate());
    veltrana::testing::drainEvents();
}

} // namespace
} // namespace veltrana::xbox
