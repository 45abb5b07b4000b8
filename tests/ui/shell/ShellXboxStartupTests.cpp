// The Xbox side under the root as the application builds it: the real account manager over the
// start-up environment and a catalog cache, in place of a stand-in account.

#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/ui/shell/ShellAccounts.h"
#include "VeltranaPhone/ui/shell/ShellRoot.h"
#include "VeltranaPhone/xbox/auth/XboxAuthSession.h"
#include "VeltranaPhone/xbox/auth/XboxCapabilityAdapter.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogCache.h"
#include "VeltranaPhone/xbox/catalog/XboxCloudCatalogClient.h"
#include "VeltranaPhone/xbox/production/XboxCloudApplicationEnvironment.h"

#include "tests/coordination/FakeProviderSelectionStore.h"
#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/KeychainPersistenceStore.h"
#include "tests/support/TaskTesting.h"
#include "tests/ui/shell/ShellFakes.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using veltrana::testing::FakeHTTPTransport;

// Runs the root against the real Xbox manager from a stored Xbox choice to the GFN sign-in screen.
// It needs the credential and the selection in place before the root starts, because both are read
// during start-up.
TEST(ShellXboxStartup, AStoredXboxChoiceRestoresTheRealManagerAndTheMoveToGFNLetsItsGraphsGo)
{
    // Nothing leaves the machine: every Xbox request meets a fake that refuses it.
    const auto fakeTransport = [] { return std::make_shared<FakeHTTPTransport>(); };
    const xbox::XboxCloudEnvironment environment = xbox::makeXboxCloudApplicationEnvironment(
        {fakeTransport, std::make_shared<InMemoryPreferencesStore>(), {}, std::nullopt});

    const auto keychain = std::make_shared<InMemoryKeychain>();
    const auto persistence = veltrana::testing::keychainPersistenceStore(keychain);
    const auto configuration = xbox::MicrosoftDeviceCodeOAuthConfiguration::production();
    // The credential repeats the tenant, client and scopes of the configuration read above, so the
    // two cannot drift apart.
    const xbox::XboxRefreshTokenCredential credential{1, configuration.tenant(), configuration.clientID(),
                                                      configuration.scopes(), QStringLiteral("refresh-0"),
                                                      QStringLiteral("scope-1")};
    // Written as compact JSON under the service and account names where the restore is expected to
    // find it.
    keychain->setItem(KeychainCredentialStore::applicationService, QStringLiteral("xbox-auth-session"),
                      QJsonDocument(credential.toJson()).toJson(QJsonDocument::Compact));

    QTemporaryDir folder;
    // The manager's parts receive only a raw pointer to the persistence store, which therefore has
    // to live longer than the manager.
    xbox::XboxAuthManagerParts managerParts = xbox::makeXboxAuthManagerParts(
        environment, persistence.get(), std::make_shared<xbox::XboxCatalogCache>(folder.path()));
    // Replaces the sign-in transport as well, since the one given to the environment is a separate
    // setting.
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
    EXPECT_TRUE(coordinator.providerCapabilities().at(CloudGamingProvider::xboxCloudGaming).availability.isSupported());

    // Taken while Xbox is still selected; the object stays alive so that both session providers
    // can be compared at the end.
    const auto before = std::dynamic_pointer_cast<xbox::XboxCloudCatalogClient>(environment.service->makeCatalogClient());
    ShellRoot::Parts rootParts;
    rootParts.providerCoordinator = &coordinator;
    rootParts.gfnAccount = &gfn;
    rootParts.xboxAccount = &xboxAccount;
    ShellRoot root(std::move(rootParts));
    root.start();
    // Start-up runs on the event loop. The selection reaching GFN shows that the Xbox restore is
    // over and the redirect has happened.
    ASSERT_TRUE(testing::processEventsUntil([&] { return coordinator.selectedProvider() == CloudGamingProvider::riRodavNow; },
                                            std::chrono::seconds(10)));
    // Lets the activation that follows the new selection run, including the deactivation of Xbox.
    testing::drainEvents(10);

    EXPECT_EQ(manager.startupPhase(), xbox::XboxAuthStartupPhase::ready);
    EXPECT_TRUE(manager.session()) << "the stored Microsoft credential was restored";
    EXPECT_FALSE(manager.isSignedIn());
    EXPECT_EQ(root.screen(), RootScreen::signIn);
    // Leaving Xbox deactivated the real manager, which let the environment's graphs go.
    const auto after = std::dynamic_pointer_cast<xbox::XboxCloudCatalogClient>(environment.service->makeCatalogClient());
    // An equal provider would mean that the environment still hands out the graph from before the
    // deactivation.
    EXPECT_NE(after->parts().sessionProvider, before->parts().sessionProvider);
}

} // namespace
} // namespace veltrana
