// The Xbox side as the application builds it under the shell: the real account manager over the
// start-up environment, and the real catalog cache under memory warnings and cache clearing.

#include "VeltranaPhone/gfn/artwork/ArtworkImagePipeline.h"
#include "VeltranaPhone/gfn/artwork/ArtworkPrefetchers.h"
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/storage/AppDataManager.h"
#include "VeltranaPhone/ui/shell/MemoryLifecycleCoordinator.h"
#include "VeltranaPhone/ui/shell/MemoryPressureMonitor.h"
#include "VeltranaPhone/ui/shell/ShellAccounts.h"
#include "VeltranaPhone/ui/shell/ShellRoot.h"
#include "VeltranaPhone/ui/shell/SystemMemoryWarnings.h"
#include "VeltranaPhone/xbox/auth/XboxAuthSession.h"
#include "VeltranaPhone/xbox/auth/XboxCapabilityAdapter.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogCache.h"
#include "VeltranaPhone/xbox/catalog/XboxCloudCatalogClient.h"
#include "VeltranaPhone/xbox/production/XboxCloudApplicationEnvironment.h"

#include "tests/coordination/FakeProviderSelectionStore.h"
#include "tests/storage/FakeAppDataServices.h"
#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/KeychainPersistenceStore.h"
#include "tests/support/TaskTesting.h"
#include "tests/ui/shell/ShellFakes.h"
#include "tests/xbox/catalog/CatalogItems.h"

#include <QDir>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using veltrana::testing::FakeHTTPTransport;
using veltrana::testing::runSync;

// The stored choice starts the coordinator on Xbox, the root restores the manager from the seeded
// keychain, and the redirect then moves the selection to GFN. Catalog clients made before and
// after that move show whether the environment built a new session provider.
TEST(ShellXboxSide, AStoredXboxChoiceRestoresTheRealManagerAndTheMoveToGFNLetsItsGraphsGo)
{
    // Nothing leaves the machine: every Xbox request meets a fake that refuses it.
    const auto fakeTransport = [] { return std::make_shared<FakeHTTPTransport>(); };
    QTemporaryDir caches;
    const xbox::XboxCloudEnvironment environment = xbox::makeXboxCloudApplicationEnvironment(
        {fakeTransport, std::make_shared<InMemoryPreferencesStore>(),
         [] { return xbox::XboxCloudScreenMetrics{}; }, [] { return xbox::thisHostDevice(); },
         FileLocations{caches.path(), std::nullopt}});

    const auto keychain = std::make_shared<InMemoryKeychain>();
    const auto persistence = veltrana::testing::keychainPersistenceStore(keychain);
    const auto configuration = xbox::MicrosoftDeviceCodeOAuthConfiguration::production();
    // Tenant, client and scopes come from the configuration instead of being written out, so the
    // stored credential keeps matching it when the configuration changes.
    const xbox::XboxRefreshTokenCredential credential{1, configuration.tenant(), configuration.clientID(),
                                                      configuration.scopes(), QStringLiteral("refresh-0"),
                                                      QStringLiteral("scope-1")};
    // The item has to be in the keychain before root.start(), since the restore that follows looks
    // for it there.
    keychain->setItem(KeychainCredentialStore::applicationService, QStringLiteral("xbox-auth-session"),
                      QJsonDocument(credential.toJson()).toJson(QJsonDocument::Compact));

    QTemporaryDir folder;
    // The persistence store is handed over as a raw pointer. It is declared ahead of the manager
    // so that it is destroyed after it.
    xbox::XboxAuthManagerParts managerParts = xbox::makeXboxAuthManagerParts(
        environment, persistence.get(), std::make_shared<xbox::XboxCatalogCache>(folder.path()));
    // The Microsoft sign-in has a transport factory of its own beside the environment's. It must
    // be replaced before the parts are moved into the manager.
    managerParts.makeOAuthTransport = fakeTransport;
    xbox::XboxAuthManager manager(std::move(managerParts));
    XboxAuthManagerShellAccount xboxAccount(manager);

    testing::CallLog log = std::make_shared<QStringList>();
    testing::FakeGFNAccount gfn(log);
    testing::FakeProviderSelectionStore selection;
    selection.hasStored = true;
    selection.stored = CloudGamingProvider::xboxCloudGaming;
    const xbox::XboxCapabilityAdapter xboxCapabilities(environment);
    CloudGamingProviderCoordinator coordinator(selection, {&xboxCapabilities}, std::nullopt, false, MemoryWarningHandler());
    // With Xbox supported, the later move to GFN cannot be put down to a missing capability.
    EXPECT_TRUE(coordinator.providerCapabilities().at(CloudGamingProvider::xboxCloudGaming).availability.isSupported());

    // Held until the end of the test, so that its session provider can be compared with the one
    // made after the switch.
    const auto before = std::dynamic_pointer_cast<xbox::XboxCloudCatalogClient>(environment.service->makeCatalogClient());
    ShellRoot::Parts rootParts;
    rootParts.providerCoordinator = &coordinator;
    rootParts.gfnAccount = &gfn;
    rootParts.xboxAccount = &xboxAccount;
    rootParts.signOutCleanup = [] {};
    ShellRoot root(std::move(rootParts));
    root.start();
    // The restore and the redirect need the event loop, so the test waits for the selection
    // itself, for at most ten seconds.
    ASSERT_TRUE(testing::processEventsUntil([&] { return coordinator.selectedProvider() == CloudGamingProvider::riRodavNow; },
                                            std::chrono::seconds(10)));
    // The selection changes before the activation it starts has ended. These extra turns let Xbox
    // be deactivated and GFN restore before the state is checked.
    testing::drainEvents(10);

    EXPECT_EQ(manager.startupPhase(), xbox::XboxAuthStartupPhase::ready);
    // Having a session and being signed in are separate states: the stored credential gives the
    // first, and the next check expects the second to be false.
    EXPECT_TRUE(manager.session()) << "the stored Microsoft credential was restored";
    EXPECT_FALSE(manager.isSignedIn());
    EXPECT_EQ(root.screen(), RootScreen::signIn);
    // Leaving Xbox deactivated the real manager, which let the environment's graphs go.
    const auto after = std::dynamic_pointer_cast<xbox::XboxCloudCatalogClient>(environment.service->makeCatalogClient());
    EXPECT_NE(after->parts().sessionProvider, before->parts().sessionProvider);
}

// Sends one warning down the whole chain: pressure file, monitor, memory coordinator, then artwork
// and catalog cache. Only the artwork's end is replaced, by a list that records the events.
TEST(ShellXboxSide, ASystemMemoryWarningEmptiesTheCatalogIndexAndCleansUpTheArtwork)
{
    QTemporaryDir folder;
    auto cache = std::make_shared<xbox::XboxCatalogCache>(folder.filePath(QStringLiteral("XboxCatalog")));
    const xbox::XboxCatalogCacheKey key{xbox::xboxCloudGamingProviderIdentifier, QStringLiteral("scope-1"),
                                        QStringLiteral("en-US"), QStringLiteral("US")};
    runSync(cache->store(xbox::XboxCatalogSnapshot({xbox::testing::item(QStringLiteral("A"))},
                                                   QDateTime::currentDateTimeUtc()),
                         key));
    // The index must be loaded at this point, or the later check that it is gone would pass
    // without any warning.
    ASSERT_TRUE(runSync(cache->indexStateForTesting()).didLoadManifest);

    QList<ArtworkMemoryEvent> events;
    ArtworkImagePipeline pipeline;
    HeroArtPrefetcher hero(&pipeline);
    BoxArtPrefetcher box(&pipeline);
    MemoryLifecycleCoordinator::Parts memoryParts;
    memoryParts.heroPrefetcher = &hero;
    memoryParts.boxPrefetcher = &box;
    // The lambda refers to the list above, which is declared before the coordinator and so
    // outlives it.
    memoryParts.applyEvent = [&events](ArtworkMemoryEvent event) -> QCoro::Task<> {
        events << event;
        co_return;
    };
    memoryParts.postLoadingDidResume = [] {};
    MemoryLifecycleCoordinator memory(std::move(memoryParts));
    MemoryPressureMonitor::Options options;
    // Points the monitor at a file in the temporary folder, so the test decides what pressure it
    // reads.
    options.path = folder.filePath(QStringLiteral("memory.pressure"));
    MemoryPressureMonitor pressure(options);
    connectSystemMemoryWarnings(pressure, memory, cache);

    // QSaveFile puts the finished file in place on commit, so the monitor cannot read a
    // half-written one.
    QSaveFile file(options.path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // In Linux's pressure format, "some avg10=45.00" says that tasks stalled on memory for 45
    // percent of the last ten seconds. The test relies on this being enough for a warning while
    // "full" stays at zero.
    file.write("some avg10=45.00 avg60=0.00 avg300=0.00 total=1\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=1\n");
    ASSERT_TRUE(file.commit());
    pressure.poll();
    // The warning is handled by coroutines, so the events and the index are checked only once the
    // coordinator is idle.
    runSync(memory.waitUntilIdle());
    EXPECT_TRUE(events.contains(ArtworkMemoryEvent::memoryWarning));
    EXPECT_FALSE(runSync(cache->indexStateForTesting()).didLoadManifest) << "the index went";
    EXPECT_TRUE(runSync(cache->snapshot(key))) << "and the file brings the snapshot back";
}

TEST(ShellXboxSide, ClearingTheXboxCachesEmptiesTheRealCatalogCacheAndItsFolder)
{
    QTemporaryDir caches;
    // The folder has to carry the data manager's own item name below the same caches path, because
    // clearing looks for it there.
    const QString folder = QDir(caches.path()).filePath(AppDataManager::xboxCatalogItem);
    auto cache = std::make_shared<xbox::XboxCatalogCache>(folder);
    const xbox::XboxCatalogCacheKey key{xbox::xboxCloudGamingProviderIdentifier, QStringLiteral("scope-1"),
                                        QStringLiteral("en-US"), QStringLiteral("US")};
    runSync(cache->store(xbox::XboxCatalogSnapshot({xbox::testing::item(QStringLiteral("A"))},
                                                   QDateTime::currentDateTimeUtc()),
                         key));
    // Storing created the folder, so its absence later means that clearing removed it.
    ASSERT_TRUE(QDir(folder).exists());

    AppPersistenceStoreParts storeParts;
    storeParts.preferences = std::make_shared<InMemoryPreferencesStore>();
    storeParts.cacheDirectory = QDir(caches.path()).filePath(QStringLiteral("store"));
    AppPersistenceStore store(std::move(storeParts));
    AppDataManagerParts parts = testing::fakeAppDataManagerParts(&store, caches.path());
    // The manager gets the very cache object that stored the snapshot, so what it holds in memory
    // is cleared along with the folder.
    parts.xboxCatalogCache = cache;
    AppDataManager manager(std::move(parts));
    runSync(manager.clearCaches(CloudGamingProvider::xboxCloudGaming));
    EXPECT_FALSE(QDir(folder).exists());
    // A snapshot left in memory would still be found here even though the folder is gone.
    EXPECT_FALSE(runSync(cache->snapshot(key)));
    EXPECT_FALSE(QDir(folder).exists()) << "reading after the reset touches no disk";
}

} // namespace
} // namespace veltrana
