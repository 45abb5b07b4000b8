#include "VeltranaPhone/ui/shell/ShellRoot.h"

#include "tests/coordination/FakeProviderSelectionStore.h"
#include "tests/support/TaskTesting.h"
#include "tests/ui/shell/ShellFakes.h"

#include <gtest/gtest.h>

#include <memory>

namespace veltrana {
namespace {

using testing::CallLog;
using testing::FakeGFNAccount;
using testing::FakeProviderSelectionStore;
using testing::FakeXboxAccount;

class ShellRootTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        coordinator = std::make_unique<CloudGamingProviderCoordinator>(
            store, std::vector<const CloudGamingCapabilityProviding *>{}, std::nullopt, false, MemoryWarningHandler());
    }

    void makeRoot(QStringList languages = {})
    {
        ShellRoot::Parts parts;
        parts.providerCoordinator = coordinator.get();
        parts.gfnAccount = &gfn;
        parts.xboxAccount = &xbox;
        parts.signOutCleanup = [this] { ++cleanups; };
        parts.preferredLanguages = std::move(languages);
        root = std::make_unique<ShellRoot>(std::move(parts));
    }

    // Starts the root and lets the start-up tasks run to their end.
    void startAndSettle()
    {
        makeRoot();
        root->start();
        testing::drainEvents(10);
    }

    CallLog log = std::make_shared<QStringList>();
    FakeProviderSelectionStore store;
    FakeGFNAccount gfn{log};
    FakeXboxAccount xbox{log};
    std::unique_ptr<CloudGamingProviderCoordinator> coordinator;
    std::unique_ptr<ShellRoot> root;
    int cleanups = 0;
};

TEST_F(ShellRootTest, FirstLaunchWithStoredGFNAccountSelectsGFNAndActivatesIt)
{
    gfn.storedSession = true;
    makeRoot();
    EXPECT_EQ(root->screen(), RootScreen::restoration);
    root->start();
    testing::drainEvents(10);

    EXPECT_TRUE(root->hasRestoredApplicationState());
    EXPECT_EQ(coordinator->selectedProvider(), CloudGamingProvider::riRodavNow);
    EXPECT_EQ(root->screen(), RootScreen::mainTabs);
    EXPECT_EQ(root->screenName(), QStringLiteral("mainTabs"));
    // Restore first; then the activation of GFN: the Xbox side goes quiet before GFN renews.
    EXPECT_EQ(*log, (QStringList{"gfn.restore", "xbox.deactivate", "gfn.restore", "gfn.refresh"}));
    EXPECT_EQ(cleanups, 0);
}

TEST_F(ShellRootTest, FirstLaunchWithoutAccountShowsSignInThroughTheRedirect)
{
    startAndSettle();
    // No account: the selection stays none until the redirect picks GFN.
    EXPECT_EQ(coordinator->selectedProvider(), CloudGamingProvider::riRodavNow);
    EXPECT_EQ(root->screen(), RootScreen::signIn);
    EXPECT_EQ(log->mid(log->size() - 3), (QStringList{"xbox.deactivate", "gfn.restore", "gfn.refresh"})) << log->join(',').toStdString();
}

TEST_F(ShellRootTest, StoredChoiceOfNoServiceRestoresNothing)
{
    store.hasStored = true;
    store.stored = std::nullopt;
    startAndSettle();
    EXPECT_TRUE(root->hasRestoredApplicationState());
    // The restore task touched neither account; the first activation ran for "none".
    ASSERT_GE(log->size(), 2);
    EXPECT_EQ(log->mid(0, 2), (QStringList{"gfn.cancelAll", "xbox.deactivate"}));
    // Then the redirect chose GFN, which is persisted.
    EXPECT_EQ(coordinator->selectedProvider(), CloudGamingProvider::riRodavNow);
    EXPECT_EQ(root->screen(), RootScreen::signIn);
}

TEST_F(ShellRootTest, StoredXboxChoiceRestoresXboxThenMovesToGFN)
{
    store.hasStored = true;
    store.stored = CloudGamingProvider::xboxCloudGaming;
    xbox.storedSession = true;
    startAndSettle();
    EXPECT_EQ(log->first(), QStringLiteral("xbox.restore"));
    EXPECT_EQ(coordinator->selectedProvider(), CloudGamingProvider::riRodavNow);
    EXPECT_EQ(root->screen(), RootScreen::signIn);
    EXPECT_EQ(log->mid(log->size() - 3), (QStringList{"xbox.deactivate", "gfn.restore", "gfn.refresh"})) << log->join(',').toStdString();
}

TEST_F(ShellRootTest, WaitsOnTheRestorationViewWhileTheAccountRestores)
{
    store.hasStored = true;
    store.stored = CloudGamingProvider::riRodavNow;
    gfn.storedSession = true;
    gfn.restoreGate.emplace();
    makeRoot();
    root->start();
    testing::drainEvents(5);
    EXPECT_EQ(root->screen(), RootScreen::restoration);
    EXPECT_FALSE(root->hasRestoredApplicationState());
    EXPECT_EQ(*log, QStringList{"gfn.restore"});

    gfn.restoreGate->setValue();
    testing::drainEvents(10);
    EXPECT_EQ(root->screen(), RootScreen::mainTabs);
}

TEST_F(ShellRootTest, RootGoneDuringInitialisationNeverSetsTheFlagOrTouchesAccounts)
{
    store.loadGate.emplace();
    makeRoot();
    root->start();
    testing::drainEvents(3);
    root.reset();
    store.loadGate->setValue();
    testing::drainEvents(5);
    EXPECT_TRUE(log->isEmpty()) << log->join(',').toStdString();
}

TEST_F(ShellRootTest, GFNSignOutShowsSignInAndCleansUpOnce)
{
    gfn.storedSession = true;
    startAndSettle();
    ASSERT_EQ(root->screen(), RootScreen::mainTabs);
    gfn.signOut();
    EXPECT_EQ(root->screen(), RootScreen::signIn);
    EXPECT_EQ(cleanups, 1);
    gfn.signOut(); // still signed out: no second clean-up
    EXPECT_EQ(cleanups, 1);
}

TEST_F(ShellRootTest, XboxSignOutCleansUpAndLeavesTheScreen)
{
    gfn.storedSession = true;
    xbox.signedIn = true;
    startAndSettle();
    ASSERT_EQ(root->screen(), RootScreen::mainTabs);
    xbox.signOut();
    EXPECT_EQ(cleanups, 1);
    EXPECT_EQ(root->screen(), RootScreen::mainTabs);
}

TEST_F(ShellRootTest, SelectionLeavingGFNDuringRestoreSkipsTheRefresh)
{
    store.hasStored = true;
    store.stored = CloudGamingProvider::riRodavNow;
    startAndSettle();
    const qsizetype before = log->count(QStringLiteral("gfn.refresh"));
    log->clear();

    // A GFN activation that waits in its restore while the user leaves GFN.
    gfn.ready = false;
    gfn.restoreGate.emplace();
    coordinator->selectProvider(CloudGamingProvider::xboxCloudGaming);
    coordinator->selectProvider(CloudGamingProvider::riRodavNow);
    testing::drainEvents(5);
    coordinator->selectProvider(std::nullopt);
    gfn.restoreGate->setValue();
    testing::drainEvents(10);
    EXPECT_TRUE(log->contains(QStringLiteral("gfn.cancelAll")));
    // Only the run that the redirect's GFN choice started renews; the cancelled one does not.
    EXPECT_LE(log->count(QStringLiteral("gfn.refresh")), 1) << log->join(',').toStdString();
    EXPECT_EQ(before, 1);
}

TEST_F(ShellRootTest, ALockedSecureStoreIsNamedOnTheSignInScreenUntilARetryFindsTheAccount)
{
    store.hasStored = true;
    store.stored = CloudGamingProvider::riRodavNow;
    gfn.storedSession = true; // behind the locked store: the restore finds nothing
    gfn.failureMessage = QStringLiteral("Secure storage is locked. Unlock your keyring and try again.");
    makeRoot();
    EXPECT_TRUE(root->secureStorageMessage().isEmpty()) << "only the sign-in screen names it";
    int notices = 0;
    QObject::connect(root.get(), &ShellRoot::secureStorageMessageChanged, [&] { ++notices; });
    gfn.storedSession = false;
    root->start();
    testing::drainEvents(10);
    ASSERT_EQ(root->screen(), RootScreen::signIn);
    EXPECT_EQ(root->secureStorageMessage(), gfn.failureMessage);
    EXPECT_EQ(notices, 1);

    // Still locked: the retry restores again and the message stays.
    log->clear();
    root->retrySecureStorage();
    testing::drainEvents(10);
    EXPECT_EQ(*log, QStringList{"gfn.retry"});
    EXPECT_EQ(root->screen(), RootScreen::signIn);
    EXPECT_EQ(notices, 1);

    // Unlocked: the account is found, the main screen shows and the account activates.
    gfn.storedSessionAfterRetry = true;
    log->clear();
    root->retrySecureStorage();
    testing::drainEvents(10);
    EXPECT_EQ(root->screen(), RootScreen::mainTabs);
    EXPECT_TRUE(root->secureStorageMessage().isEmpty());
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(log->first(), QStringLiteral("gfn.retry"));
    EXPECT_EQ(log->last(), QStringLiteral("gfn.refresh")) << log->join(',').toStdString();

    // Without a failure a retry asks nothing.
    log->clear();
    root->retrySecureStorage();
    testing::drainEvents(10);
    EXPECT_TRUE(log->isEmpty());
}

// Signed in without a secure store: the signed-in app says once that the sign-in will not be
// remembered; a dismissal holds until a later sign-in cannot be stored either.
TEST_F(ShellRootTest, ASignInThatCannotBeStoredIsSaidOnceOverTheSignedInApp)
{
    makeRoot();
    int changes = 0;
    QObject::connect(root.get(), &ShellRoot::signInNotRememberedChanged, [&] { ++changes; });
    root->start();
    testing::drainEvents(10);
    ASSERT_EQ(root->screen(), RootScreen::signIn);

    // The sign-in publishes its session, then its save fails.
    gfn.session = true;
    Q_EMIT gfn.changed();
    EXPECT_FALSE(root->showsSignInNotRemembered());
    gfn.keptForThisRunOnly = true;
    Q_EMIT gfn.changed();
    ASSERT_EQ(root->screen(), RootScreen::mainTabs);
    EXPECT_TRUE(root->showsSignInNotRemembered());
    EXPECT_EQ(changes, 1);

    root->dismissSignInNotRemembered();
    EXPECT_FALSE(root->showsSignInNotRemembered());
    EXPECT_EQ(changes, 2);
    Q_EMIT gfn.changed(); // a renewal that cannot be stored either says nothing new
    EXPECT_FALSE(root->showsSignInNotRemembered());

    // Signed out and in again, still without a store: said again.
    gfn.keptForThisRunOnly = false;
    gfn.signOut();
    EXPECT_FALSE(root->showsSignInNotRemembered());
    gfn.session = true;
    gfn.keptForThisRunOnly = true;
    Q_EMIT gfn.changed();
    EXPECT_TRUE(root->showsSignInNotRemembered());
    EXPECT_EQ(changes, 3);
}

TEST_F(ShellRootTest, ResetAlertShowsAnEmptyMessageAndClearsOnDismiss)
{
    startAndSettle();
    EXPECT_FALSE(root->showsResetAlert());
    coordinator->setDataResetFailureMessage(QString());
    EXPECT_TRUE(root->showsResetAlert());
    EXPECT_EQ(root->resetFailureMessage(), QString());
    root->dismissResetAlert();
    EXPECT_FALSE(root->showsResetAlert());
    EXPECT_FALSE(coordinator->dataResetFailureMessage().has_value());
}

TEST_F(ShellRootTest, LayoutDirectionFollowsTheFirstPreferredLanguage)
{
    makeRoot({"he_IL", "en"});
    EXPECT_TRUE(root->isRightToLeft());
    makeRoot({"en-US"});
    EXPECT_FALSE(root->isRightToLeft());
}

} // namespace
} // namespace veltrana
