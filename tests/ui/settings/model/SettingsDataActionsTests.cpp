/*
 * Runs the sign-out, clear-cache and reset flows of the settings page against real stores and
 * coordinators, with fakes for the account and the games. Each flow takes the provider
 * coordinator's credential mutation, and sign-out and reset first have a held cloud session ended;
 * only then do they touch games, account and stores. Both fakes write to one journal, which lets a
 * test check the order of calls across them. The flows run asynchronously, so tests process events
 * until the actions are idle before looking at the stores, the dialog and the journal.
 */
#include "VeltranaPhone/coordination/CloudGamingProviderCoordinator.h"
#include "VeltranaPhone/coordination/CloudSessionCoordinator.h"
#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/gfn/auth/AuthError.h"
#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/storage/AppDataManager.h"
#include "VeltranaPhone/storage/KeychainError.h"
#include "VeltranaPhone/storage/PreferenceKeys.h"
#include "VeltranaPhone/ui/settings/model/DataActionAdapters.h"
#include "VeltranaPhone/ui/settings/model/SettingsDataActions.h"

#include "tests/coordination/FakeProviderSelectionStore.h"
#include "tests/coordination/SessionCoordinatorFixture.h"
#include "tests/storage/FakeAppDataServices.h"
#include "tests/storage/StoreFixture.h"

#include <QJsonArray>
#include <QStringList>

using namespace veltrana;
using veltrana::testing::processEventsUntil;
using veltrana::testing::runSync;

namespace {

// The coordinator below starts with gfn selected, so gfn is "this service" in the tests and xbox
// the other one.
constexpr auto gfn = CloudGamingProvider::riRodavNow;
constexpr auto xbox = CloudGamingProvider::xboxCloudGaming;

QString text(const char *key)
{
    return localizedString(QString::fromLatin1(key));
}

QJsonObject xboxSession()
{
    const QJsonObject token{{QStringLiteral("accessToken"), QStringLiteral("access")},
                            {QStringLiteral("tokenType"), QStringLiteral("Bearer")},
                            {QStringLiteral("scopes"), QJsonArray{QStringLiteral("XboxLive.signin")}},
                            {QStringLiteral("expiresAt"), 800000000.0},
                            {QStringLiteral("refreshToken"), QStringLiteral("refresh")}};
    return {{QStringLiteral("tenant"), QStringLiteral("consumers")},
            {QStringLiteral("clientID"), QStringLiteral("client-1")},
            {QStringLiteral("scopes"), QJsonArray{QStringLiteral("XboxLive.signin"), QStringLiteral("offline_access")}},
            {QStringLiteral("token"), token},
            {QStringLiteral("activityScopeIdentifier"), QStringLiteral("scope-1")}};
}

// One log of what the flows asked for, in order, across account, games and stores.
using Journal = QStringList;

// Every call is logged in the journal shared with the games, and signedIn tells whether the user
// still has a session in the end.
class FakeAccount final : public DataActionAccount
{
public:
    explicit FakeAccount(Journal &journal) : m_journal(journal) {}
    QCoro::Task<> signOut() override
    {
        m_journal << QStringLiteral("signOut");
        // The attempt is logged before it fails, and signedIn stays true. As this is a coroutine,
        // the error reaches the flow when it awaits the task.
        if (signOutFails)
            throw AuthError::secureStorageUnavailable();
        signedIn = false;
        co_return;
    }
    void setCredentialMutationInProgress(bool inProgress) override
    {
        mutationFlag = inProgress;
        // The bool is formatted as a number, so the entries read mutationFlag=1 and
        // mutationFlag=0.
        m_journal << QStringLiteral("mutationFlag=%1").arg(inProgress);
    }
    void invalidatePendingWork() override { m_journal << QStringLiteral("invalidatePendingWork"); }
    void clearLocalSession() override
    {
        signedIn = false;
        m_journal << QStringLiteral("clearLocalSession");
    }
    QCoro::Task<> refreshAndReschedule() override
    {
        m_journal << QStringLiteral("refreshAndReschedule");
        co_return;
    }

    bool signedIn = true;
    bool signOutFails = false;
    bool mutationFlag = false;

private:
    Journal &m_journal;
};

// Keeps one list standing for everything the view model shows, so a test sees whether the user
// is left with an emptied screen.
class FakeGames final : public DataActionGames
{
public:
    explicit FakeGames(Journal &journal) : m_journal(journal) {}
    void resetForSignOut() override
    {
        lists.clear();
        m_journal << QStringLiteral("resetForSignOut");
    }
    void clearCaches() override { m_journal << QStringLiteral("games.clearCaches"); }
    void prepareForDataReset() override { m_journal << QStringLiteral("prepareForDataReset"); }
    void clearAllState() override
    {
        lists.clear();
        m_journal << QStringLiteral("clearAllState");
    }
    // Brings the lists back after they were emptied. Full lists at the end of a test can thus mean
    // untouched or reloaded, and the journal tells which.
    QCoro::Task<> loadInitialData() override
    {
        lists = loadedLists;
        m_journal << QStringLiteral("loadInitialData");
        co_return;
    }

    // Has to be declared before lists, which is initialized from it.
    const QStringList loadedLists{QStringLiteral("catalog"), QStringLiteral("library")};
    QStringList lists = loadedLists;

private:
    Journal &m_journal;
};

// A credential store whose removal can be made to fail, as a locked keyring does.
class RefusingCredentialStore final : public SecureCredentialStore
{
public:
    explicit RefusingCredentialStore(std::shared_ptr<SecureCredentialStore> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<QByteArray> load() override { return m_inner->load(); }
    QCoro::Task<> save(QByteArray blob) override { return m_inner->save(std::move(blob)); }
    QCoro::Task<> remove() override
    {
        // The refusal comes before the inner store is reached, so the stored item stays as it was.
        // Loading and saving are passed on regardless of the flag, and a test switches it on only
        // after the constructor has saved its sessions.
        if (refuses)
            throw KeychainError(KeychainError::Kind::deleteFailed, KeychainAccessError::Kind::accessDenied);
        return m_inner->remove();
    }
    bool refuses = false;

private:
    std::shared_ptr<SecureCredentialStore> m_inner;
};

// The real stores and the real coordinators; only the account manager and the games view model
// are stand-ins.
class DataActions : public veltrana::testing::StoreFixture
{
protected:
    DataActions()
    {
        // The base fixture's stores are wrapped, not replaced, so a test can make either service's
        // removal fail on its own.
        m_gfnRefusing = std::make_shared<RefusingCredentialStore>(m_gfnStore);
        m_xboxRefusing = std::make_shared<RefusingCredentialStore>(m_xboxStore);
        AppPersistenceStoreParts parts;
        parts.preferences = m_preferences;
        parts.cacheDirectory = cachesPath();
        parts.credentialStore = m_gfnRefusing;
        parts.xboxCredentialStore = m_xboxRefusing;
        m_store = std::make_unique<AppPersistenceStore>(std::move(parts));
        AppDataManagerParts data = veltrana::testing::fakeAppDataManagerParts(m_store.get(), cachesPath());
        // The scripted catalog is put in place of the default part so that the tests can count how
        // often it was removed.
        data.xboxCatalogCache = m_catalog;
        m_dataManager = std::make_unique<AppDataManager>(std::move(data));
        m_stores = std::make_unique<AppDataStores>(*m_dataManager, *m_store);
        // Built last, because it is handed plain pointers to everything above it.
        m_actions = std::make_unique<SettingsDataActions>(SettingsDataActions::Parts{
            &m_providers, &m_sessions, &m_account, &m_games, m_stores.get()});

        // Something of every kind the reset promises to remove.
        runSync(m_store->saveAuthSession(json::OrderedJsonValue(QJsonObject{{QStringLiteral("user"), 1}}), 1,
                                         m_store->authCredentialResetGeneration()));
        runSync(m_store->saveXboxAuthSession(xboxSession(), 1,
                                             m_store->xboxAuthCredentialResetGeneration()));
        // Both services get settings and a log folder, so a test can tell a flow that clears one
        // service from one that clears both.
        m_preferences->setText(preferencekeys::streamSettings, QStringLiteral("{}"));
        m_preferences->setText(preferencekeys::xboxStreamSettings, QStringLiteral("{}"));
        makeFolder(AppDataManager::gfnEventLogs);
        makeFolder(AppDataManager::xboxEventLogs);
    }

    // The actions go first, and the drain then lets pending work finish while the account, games
    // and coordinators it may refer to still exist. Leaving this to the member destructors would
    // run no events in between.
    ~DataActions() override
    {
        m_actions.reset();
        veltrana::testing::drainEvents();
    }

    void makeFolder(const QString &name) const
    {
        QDir().mkpath(cacheFile(name));
        // A file inside makes the folder non-empty, so it disappears only if its contents are
        // removed too.
        QFile log(cacheFile(name) + QStringLiteral("/log.txt"));
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        log.write("x");
    }

    // Reserves a session whose end is played by m_end, so the test decides whether and when ending
    // succeeds. The reservation stays in the coordinator even if the caller drops the returned
    // lease, as several tests do.
    CloudServerSessionLease holdLease(CloudGamingProvider provider = gfn)
    {
        return m_sessions.reserveServerSession(provider, QStringLiteral("session-1"), m_end.actions());
    }

    // Works because a flow counts as performing as soon as the call that starts it returns;
    // otherwise the wait could end before the flow began. The ten seconds are real time, not the
    // virtual clock's.
    void waitUntilIdle()
    {
        ASSERT_TRUE(processEventsUntil([this] { return !m_actions->isPerformingDataAction(); },
                                       std::chrono::seconds(10)));
    }

    // Tries to take the credential mutation, which yields nothing while someone else holds it. A
    // successful probe is given back at once, or it would itself lock out every later flow.
    [[nodiscard]] bool mutationReleased()
    {
        auto probe = m_providers.beginCredentialMutation();
        if (!probe)
            return false;
        m_providers.endCredentialMutation(*probe);
        return true;
    }

    // The title is a localization key and is looked up here, but the message is used as passed, so
    // callers translate it themselves. The optional makes the result directly comparable with
    // dataDialog().
    [[nodiscard]] std::optional<VeltranaDataDialog> resultDialog(const char *title, const QString &message) const
    {
        return VeltranaDataDialog::result(text(title), message);
    }

    // Order matters from here on: the journal comes before the two fakes that keep a reference to
    // it, the selection store before the provider coordinator, and the clock before the session
    // coordinator.
    Journal m_journal;
    FakeAccount m_account{m_journal};
    FakeGames m_games{m_journal};
    veltrana::testing::FakeProviderSelectionStore m_selection;
    CloudGamingProviderCoordinator m_providers{m_selection, {}, gfn, true, {}};
    VirtualClock m_clock;
    CloudSessionCoordinator m_sessions{m_clock.timeSource()};
    veltrana::testing::ScriptedEnd m_end;
    std::shared_ptr<veltrana::testing::ScriptedXboxCatalog> m_catalog =
        std::make_shared<veltrana::testing::ScriptedXboxCatalog>();
    std::shared_ptr<RefusingCredentialStore> m_gfnRefusing;
    std::shared_ptr<RefusingCredentialStore> m_xboxRefusing;
    std::unique_ptr<AppDataManager> m_dataManager;
    std::unique_ptr<AppDataStores> m_stores;
    std::unique_ptr<SettingsDataActions> m_actions;
};

// ---- Sign-out ----

TEST_F(DataActions, ARefusedSignOutLeavesTheUserSignedInWithEveryList)
{
    holdLease();
    m_end.state().otherwise = false; // the service would not end the session

    m_actions->performSignOut();
    waitUntilIdle();

    // The end was tried once and not repeated after the refusal.
    EXPECT_EQ(m_end.runs(), 1);
    EXPECT_TRUE(m_account.signedIn);
    EXPECT_EQ(m_games.lists, m_games.loadedLists);
    // Ending the session comes before resetting the games, so a refusal leaves nothing to restore
    // and the lists were never emptied.
    EXPECT_FALSE(m_journal.contains(QStringLiteral("resetForSignOut")));
    EXPECT_FALSE(m_journal.contains(QStringLiteral("signOut")));
    EXPECT_EQ(m_actions->dataDialog(), resultDialog("sign_out", text("end_session_before_sign_out")));
    EXPECT_TRUE(gfnItem().has_value());
    EXPECT_TRUE(mutationReleased());
    EXPECT_FALSE(m_actions->dataActionsBusy());
}

TEST_F(DataActions, SignOutEndsTheHeldSessionBeforeResettingTheViewModel)
{
    const auto lease = holdLease();
    // Keeps the end unanswered until m_end.answer, which freezes the flow at the point the checks
    // below look at.
    m_end.state().hold = true;

    m_actions->performSignOut();
    ASSERT_TRUE(processEventsUntil([this] { return m_end.runs() == 1; }, std::chrono::seconds(5)));
    // While the end runs the games are untouched and everything data-related is locked.
    EXPECT_TRUE(m_journal.isEmpty());
    EXPECT_TRUE(m_actions->dataActionsBusy());
    m_actions->performSignOut();       // a second press finds the mutation taken
    m_actions->performResetAllData();  // and so does a reset
    EXPECT_TRUE(m_journal.isEmpty());

    m_end.answer(true);
    waitUntilIdle();
    // The journal holds one pair of entries only: the two presses made meanwhile were dropped, not
    // queued for later.
    EXPECT_EQ(m_journal, (QStringList{QStringLiteral("resetForSignOut"), QStringLiteral("signOut")}));
    EXPECT_FALSE(m_account.signedIn);
    EXPECT_FALSE(m_sessions.serverSession().has_value());
    EXPECT_EQ(m_actions->dataDialog(), std::nullopt);
    EXPECT_TRUE(mutationReleased());
}

TEST_F(DataActions, SignOutWithoutALeaseOfThisServiceGoesAheadAtOnce)
{
    // The first pass has no lease at all, the second one of the other service. Neither belongs to
    // the account being signed out, so no session is ended.
    for (const bool otherServiceLease : {false, true}) {
        SCOPED_TRACE(otherServiceLease);
        m_journal.clear();
        // The first pass signed the account out, so it is signed in again for the check of the
        // second.
        m_account.signedIn = true;
        if (otherServiceLease)
            holdLease(xbox);
        m_actions->performSignOut();
        waitUntilIdle();
        EXPECT_EQ(m_end.runs(), 0);
        EXPECT_FALSE(m_account.signedIn);
        EXPECT_EQ(m_journal, (QStringList{QStringLiteral("resetForSignOut"), QStringLiteral("signOut")}));
    }
}

TEST_F(DataActions, AFailedSignOutReloadsAndReportsTheError)
{
    m_account.signOutFails = true;
    m_actions->performSignOut();
    waitUntilIdle();

    EXPECT_TRUE(m_account.signedIn);
    // Here the lists had been emptied before the sign-out failed; they are full again only because
    // the flow reloaded them, as the next check shows.
    EXPECT_EQ(m_games.lists, m_games.loadedLists);
    EXPECT_EQ(m_journal.last(), QStringLiteral("loadInitialData"));
    EXPECT_EQ(m_actions->dataDialog(), resultDialog("sign_out", AuthError::secureStorageUnavailable().text()));
    EXPECT_TRUE(mutationReleased());
}

TEST_F(DataActions, NoFlowStartsWhileAnotherCredentialChangeRuns)
{
    const auto elsewhere = m_providers.beginCredentialMutation();
    ASSERT_TRUE(elsewhere);
    EXPECT_TRUE(m_actions->dataActionsBusy());
    m_actions->performSignOut();
    m_actions->performResetAllData();
    // No waiting is needed: the flows are turned away within the call, before they log or start
    // anything.
    EXPECT_FALSE(m_actions->isPerformingDataAction());
    EXPECT_TRUE(m_journal.isEmpty());
    m_providers.endCredentialMutation(*elsewhere);
    // Busy covers a credential change made elsewhere as well as the page's own flows, so it ends
    // with that change.
    EXPECT_FALSE(m_actions->dataActionsBusy());
}

// ---- Clear cache ----

TEST_F(DataActions, ClearCacheRemovesThisServicesCachesAndKeepsTheAccount)
{
    // Asking only opens the confirmation; the work starts with confirmDialog.
    m_actions->requestClearCache();
    EXPECT_EQ(m_actions->dialogKind(), QStringLiteral("confirmClearCache"));
    EXPECT_EQ(m_actions->dialogTitle(), text("clear_cache_confirmation_title"));
    m_actions->confirmDialog();
    EXPECT_TRUE(m_actions->isPerformingDataAction());
    waitUntilIdle();

    EXPECT_EQ(m_actions->dataDialog(), resultDialog("cache_cleared", text("cache_cleared_message")));
    EXPECT_FALSE(QFileInfo::exists(cacheFile(AppDataManager::gfnEventLogs)));
    EXPECT_TRUE(QFileInfo::exists(cacheFile(AppDataManager::xboxEventLogs)));
    EXPECT_EQ(m_catalog->removals, 0);
    EXPECT_TRUE(gfnItem().has_value());
    EXPECT_TRUE(m_preferences->text(preferencekeys::streamSettings).has_value());
    // The games' caches are the only thing logged, so the account was not called and the lists
    // were not reset.
    EXPECT_EQ(m_journal, QStringList{QStringLiteral("games.clearCaches")});
}

TEST_F(DataActions, AFailedCacheClearingSaysWhatStayed)
{
    // A file where the folder's parent should be: nothing under it can be removed.
    veltrana::testing::UndeletableFolder stuck(cacheFile(AppDataManager::gfnEventLogs));
    // The failure needs a folder that really cannot be removed, so the test is skipped where the
    // file system does not allow one.
    if (!stuck.isStuck())
        GTEST_SKIP() << "this file system cannot make a folder undeletable";
    m_actions->performClearCache();
    waitUntilIdle();

    ASSERT_TRUE(m_actions->dataDialog());
    EXPECT_EQ(m_actions->dataDialog()->title, text("cache_clear_failed"));
    // The localized message has a %@ placeholder for the detail. The text before it must open the
    // dialog's message, the placeholder itself must be gone, and something must follow the prefix.
    const QString prefix = text("cache_clear_failed_message").section(QStringLiteral("%@"), 0, 0);
    EXPECT_TRUE(m_actions->dataDialog()->message.startsWith(prefix)) << m_actions->dataDialog()->message.toStdString();
    EXPECT_FALSE(m_actions->dataDialog()->message.contains(QStringLiteral("%@")));
    EXPECT_GT(m_actions->dataDialog()->message.size(), prefix.size());
}

TEST_F(DataActions, CancelingAConfirmationStartsNothing)
{
    m_actions->requestResetAllData();
    // The warning names everything the reset removes, the other service's data as well.
    EXPECT_EQ(m_actions->dialogMessage(), text("reset_all_data_confirmation_message"));
    EXPECT_TRUE(m_actions->dialogMessage().contains(QStringLiteral("all"))) << m_actions->dialogMessage().toStdString();
    // Closing is the cancel path: the dialog goes and the stored credential is still there.
    m_actions->closeDialog();
    EXPECT_EQ(m_actions->dataDialog(), std::nullopt);
    EXPECT_FALSE(m_actions->isPerformingDataAction());
    EXPECT_TRUE(m_journal.isEmpty());
    EXPECT_TRUE(gfnItem().has_value());
}

// ---- Reset ----

TEST_F(DataActions, ResetRemovesEverythingItsRowPromises)
{
    m_actions->requestResetAllData();
    m_actions->confirmDialog();
    waitUntilIdle();

    // This service's account, settings and caches ...
    EXPECT_EQ(gfnItem(), std::nullopt);
    EXPECT_FALSE(m_preferences->text(preferencekeys::streamSettings).has_value());
    EXPECT_FALSE(QFileInfo::exists(cacheFile(AppDataManager::gfnEventLogs)));
    // ... and the other service's credential, settings and caches, its catalog cache included.
    EXPECT_EQ(xboxItem(), std::nullopt);
    EXPECT_FALSE(m_preferences->text(preferencekeys::xboxStreamSettings).has_value());
    EXPECT_FALSE(QFileInfo::exists(cacheFile(AppDataManager::xboxEventLogs)));
    EXPECT_EQ(m_catalog->removals, 1);

    EXPECT_FALSE(m_account.signedIn);
    EXPECT_TRUE(m_games.lists.isEmpty());
    // With no account left there is no selected service either.
    EXPECT_EQ(m_providers.selectedProvider(), std::nullopt);
    EXPECT_EQ(m_providers.dataResetFailureMessage(), std::nullopt);
    EXPECT_EQ(m_actions->dataDialog(), std::nullopt);
    EXPECT_TRUE(mutationReleased());
    // The first three steps are fixed: the account is told that its credentials are changing, its
    // pending work is dropped, and the games are prepared, so that neither works on with data
    // about to be removed.
    EXPECT_EQ(m_journal.mid(0, 3), (QStringList{QStringLiteral("mutationFlag=1"), QStringLiteral("invalidatePendingWork"),
                                                QStringLiteral("prepareForDataReset")}));
}

TEST_F(DataActions, ARefusedResetRecoversWithNothingStoredRemoved)
{
    holdLease();
    m_end.state().otherwise = false;
    m_actions->performResetAllData();
    waitUntilIdle();

    EXPECT_TRUE(gfnItem().has_value());
    EXPECT_TRUE(xboxItem().has_value());
    EXPECT_TRUE(m_preferences->text(preferencekeys::streamSettings).has_value());
    EXPECT_TRUE(QFileInfo::exists(cacheFile(AppDataManager::gfnEventLogs)));
    EXPECT_EQ(m_catalog->removals, 0);
    EXPECT_TRUE(m_account.signedIn);
    EXPECT_FALSE(m_account.mutationFlag);
    EXPECT_EQ(m_games.lists, m_games.loadedLists);
    // Recovery has an order too: the mutation flag is lowered before the account refreshes, and
    // the games load last.
    EXPECT_EQ(m_journal.mid(m_journal.size() - 3),
              (QStringList{QStringLiteral("mutationFlag=0"), QStringLiteral("refreshAndReschedule"),
                           QStringLiteral("loadInitialData")}));
    EXPECT_EQ(m_actions->dataDialog(), resultDialog("reset_failed", text("end_session_before_sign_out")));
    EXPECT_EQ(m_providers.selectedProvider(), gfn);
    EXPECT_TRUE(mutationReleased());
}

TEST_F(DataActions, AResetWhoseCredentialStaysKeepsTheUserSignedInAndSaysSo)
{
    // Only the removal of this service's credential fails; the rest of the reset still runs, which
    // is why the settings below are gone.
    m_gfnRefusing->refuses = true;
    m_actions->performResetAllData();
    waitUntilIdle();

    EXPECT_TRUE(gfnItem().has_value());
    EXPECT_FALSE(m_preferences->text(preferencekeys::streamSettings).has_value()); // the rest is gone
    // The credential is still stored, so the user stays signed in with the service selected and
    // the lists full, and the failure is kept on the provider coordinator.
    EXPECT_TRUE(m_account.signedIn);
    EXPECT_FALSE(m_account.mutationFlag);
    EXPECT_EQ(m_games.lists, m_games.loadedLists);
    EXPECT_EQ(m_providers.selectedProvider(), gfn);
    EXPECT_EQ(m_providers.dataResetFailureMessage(),
              QStringLiteral("Unable to remove the secure account credential store."));
    EXPECT_EQ(m_actions->dataDialog(), std::nullopt); // the root view shows the failure
    EXPECT_TRUE(mutationReleased());
}

TEST_F(DataActions, AnOtherServiceCredentialThatStaysIsReportedAfterSigningOut)
{
    // The counterpart of the test above: this service's credential is removed, so the user is
    // signed out and the selection cleared, although the other service's credential stays and its
    // failure is reported.
    m_xboxRefusing->refuses = true;
    m_actions->performResetAllData();
    waitUntilIdle();

    EXPECT_EQ(gfnItem(), std::nullopt);
    EXPECT_TRUE(xboxItem().has_value());
    EXPECT_FALSE(m_account.signedIn);
    EXPECT_EQ(m_providers.selectedProvider(), std::nullopt);
    EXPECT_EQ(m_providers.dataResetFailureMessage(),
              QStringLiteral("Unable to remove the secure account credential store."));
}

} // namespace
