// The Xbox side as the application starts it: one environment, the account manager over it and
// the shared catalog cache.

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

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana::xbox {
namespace {

using veltrana::testing::FakeHTTPTransport;
using veltrana::testing::runSync;

TEST(XboxCloudApplicationEnvironment, StartsTheProductionServiceWithoutTouchingTheNetwork)
{
    int transportsMade = 0;
    XboxCloudApplicationServices services;
    services.makeEphemeralTransport = [&transportsMade] {
        ++transportsMade;
        return std::make_shared<FakeHTTPTransport>();
    };
    services.preferences = std::make_shared<InMemoryPreferencesStore>();
    const XboxCloudEnvironment environment = makeXboxCloudApplicationEnvironment(services);

    ASSERT_TRUE(environment.service);
    EXPECT_FALSE(environment.serviceConfigurationFailure);
    EXPECT_TRUE(environment.isAuthenticationConfigured());
    const CloudGamingProviderCapabilities capabilities = XboxCapabilityAdapter(environment).capabilities();
    EXPECT_TRUE(capabilities.availability.isSupported());
    EXPECT_TRUE(capabilities.account.isSupported());
    EXPECT_EQ(transportsMade, 0) << "the runtime graphs wait for their first use";

    // The account manager's deactivation, which every launch with GFN selected runs, reaches the
    // environment: both graphs go, and the next client is built over new ones.
    QTemporaryDir folder;
    auto cache = std::make_shared<XboxCatalogCache>(folder.path());
    XboxAuthManagerParts parts = makeXboxAuthManagerParts(environment, nullptr, cache);
    parts.makeOAuthTransport = [] { return std::make_shared<FakeHTTPTransport>(); };
    XboxAuthManager manager(std::move(parts));
    const auto before = std::dynamic_pointer_cast<XboxCloudCatalogClient>(environment.service->makeCatalogClient());
    ASSERT_TRUE(before);
    const int madeForTheFirstGraphs = transportsMade;
    EXPECT_GE(madeForTheFirstGraphs, 1);
    runSync(manager.deactivate());
    const auto after = std::dynamic_pointer_cast<XboxCloudCatalogClient>(environment.service->makeCatalogClient());
    EXPECT_NE(after->parts().sessionProvider, before->parts().sessionProvider);
    EXPECT_GT(transportsMade, madeForTheFirstGraphs);
}

TEST(XboxCloudApplicationEnvironment, TheInstallationIdentifierOutlivesALaunchAndTheScreenIsTheApps)
{
    const auto preferences = std::make_shared<InMemoryPreferencesStore>();
    const auto launch = [&preferences] {
        XboxCloudApplicationServices services;
        services.makeEphemeralTransport = [] { return std::make_shared<FakeHTTPTransport>(); };
        services.preferences = preferences;
        services.screenMetrics = [] { return XboxCloudScreenMetrics{2560, 1440, 1.0}; };
        return XboxCloudStreamRuntimeContext::make(makeXboxCloudApplicationContextParts(std::move(services)).stream);
    };
    const XboxCloudDeviceInformation first = launch()->deviceInformation();
    EXPECT_EQ(preferences->text(XboxCloudInstallationIdentityStore::preferencesKey), first.sdkInstallID);
    EXPECT_EQ(launch()->deviceInformation().sdkInstallID, first.sdkInstallID) << "the next launch presents the same one";
    EXPECT_EQ(first.displayWidthInPixels, 2560);
    EXPECT_EQ(first.displayHeightInPixels, 1440);

    QTemporaryDir caches;
    XboxCloudApplicationServices withLogs;
    withLogs.logLocations = FileLocations{caches.path(), std::nullopt};
    EXPECT_TRUE(makeXboxCloudApplicationContextParts(withLogs).stream.makeRTCEventLog);
    EXPECT_FALSE(makeXboxCloudApplicationContextParts({}).stream.makeRTCEventLog);
}

TEST(XboxCloudApplicationEnvironment, TheManagerClearsAnExpiredAccountsSnapshotsFromTheCatalogCache)
{
    const XboxCloudEnvironment environment =
        makeXboxCloudApplicationEnvironment({[] { return std::make_shared<FakeHTTPTransport>(); },
                                             std::make_shared<InMemoryPreferencesStore>(), {}, {}, std::nullopt});
    QTemporaryDir folder;
    auto cache = std::make_shared<XboxCatalogCache>(folder.path());
    const XboxCatalogCacheKey mine{xboxCloudGamingProviderIdentifier, QStringLiteral("scope-1"), QStringLiteral("en-US"),
                                   QStringLiteral("US")};
    const XboxCatalogCacheKey other{xboxCloudGamingProviderIdentifier, QStringLiteral("scope-2"),
                                    QStringLiteral("en-US"), QStringLiteral("US")};
    const XboxCatalogSnapshot snapshot({testing::item(QStringLiteral("A"))}, QDateTime::currentDateTimeUtc());
    runSync(cache->store(snapshot, mine));
    runSync(cache->store(snapshot, other));

    const auto keychain = std::make_shared<InMemoryKeychain>();
    const auto store = veltrana::testing::keychainPersistenceStore(keychain);

    XboxAuthManagerParts parts = makeXboxAuthManagerParts(environment, store.get(), cache);
    const auto configuration = MicrosoftDeviceCodeOAuthConfiguration::production();
    parts.initialSession = XboxRefreshTokenCredential{1, configuration.tenant(), configuration.clientID(),
                                                      configuration.scopes(), QStringLiteral("refresh-0"),
                                                      QStringLiteral("scope-1")}
                               .toSession();
    parts.initialAccount = XboxCloudAuthorizedAccount{QStringLiteral("AUTH-1"), QStringLiteral("scope-1"),
                                                      QStringLiteral("Player"),
                                                      QDateTime::currentDateTimeUtc().addSecs(-1)};
    // Nothing may leave the machine: the renewal of the Microsoft token meets a fake too.
    parts.makeOAuthTransport = [] { return std::make_shared<FakeHTTPTransport>(); };
    XboxAuthManager manager(std::move(parts));
    // The authorisation that follows fails against a transport with nothing to answer; what
    // matters is that the expired account's snapshots went first.
    runSync(manager.refreshAuthorizedAccount(), std::chrono::seconds(10));
    EXPECT_FALSE(runSync(cache->snapshot(mine)));
    EXPECT_TRUE(runSync(cache->snapshot(other)));
    EXPECT_FALSE(manager.isSignedIn());
    runSync(manager.deactivate());
    veltrana::testing::drainEvents();
}

} // namespace
} // namespace veltrana::xbox
