/*
 * Decides which root screen shows and keeps the selected service's account restored and active.
 * start() launches two coroutines: the restore, which ends by setting the restored flag, and the
 * activation, which does its work only once that flag is set. Session, selection and start-up
 * signals lead to update(), which compares fresh values with the stored ones, runs the sign-out
 * clean-up, restarts the activation when needed and emits what changed. The coroutines are static
 * and hold a QPointer, since the root may be destroyed while they wait.
 */
#include "VeltranaPhone/ui/shell/ShellRoot.h"

namespace veltrana {

// The language list is left out of the check, so an empty one is accepted and reaches
// prefersRightToLeft as it is.
RequiredHooks ShellRoot::Parts::requiredHooks() const
{
    RequiredHooks hooks(QStringLiteral("ShellRoot::Parts"));
    hooks("providerCoordinator", providerCoordinator)("gfnAccount", gfnAccount)("xboxAccount", xboxAccount)(
        "signOutCleanup", signOutCleanup);
    return hooks;
}

// The layout direction reads m_parts, not the parameter, which is moved from by then. This relies
// on m_parts being declared before m_rightToLeft.
ShellRoot::ShellRoot(Parts parts, QObject *parent)
    : QObject(parent), m_parts(std::move(parts)), m_rightToLeft(prefersRightToLeft(m_parts.preferredLanguages))
{
    m_parts.requiredHooks().check();
    // Starting values, taken before any signal is connected: update() sees a sign-out only as a
    // change from signed in to signed out.
    m_hadGFNSession = m_parts.gfnAccount->hasSession();
    m_wasXboxSignedIn = m_parts.xboxAccount->isSignedIn();
    m_screen = chooseRootScreen(state());
    auto *coordinator = m_parts.providerCoordinator;
    connect(coordinator, &CloudGamingProviderCoordinator::selectedProviderChanged, this, &ShellRoot::update);
    connect(coordinator, &CloudGamingProviderCoordinator::startupPhaseChanged, this, &ShellRoot::update);
    connect(coordinator, &CloudGamingProviderCoordinator::dataResetFailureMessageChanged, this,
            &ShellRoot::resetAlertChanged);
    connect(m_parts.gfnAccount, &ShellGFNAccount::changed, this, &ShellRoot::update);
    connect(m_parts.xboxAccount, &ShellXboxAccount::changed, this, &ShellRoot::update);
}

ShellRoot::~ShellRoot()
{
    // QObject clears QPointers in its own destructor, after the members here are gone. A task
    // resumed before that still sees a non-null pointer, so the token has to stop it.
    m_restoreCancel.cancel();
    m_activationCancel.cancel();
}

void ShellRoot::start()
{
    if (m_started)
        return;
    // Set before the restore starts: a QCoro task runs at once up to its first real wait, and an
    // update() it reaches would otherwise return early.
    m_started = true;
    QCoro::Task<> restore = restoreApplicationState(QPointer(this), m_restoreCancel.token());
    // Runs on by itself; the token and the QPointer end it with the root.
    static_cast<void>(restore);
    // While the restored flag is false, this first run ends at once. If the restore finished
    // without waiting, update() has already started the real run and the unchanged identity makes
    // this call do nothing.
    restartActivationIfNeeded();
    update();
}

QString ShellRoot::screenName() const
{
    switch (m_screen) {
    case RootScreen::restoration:
        return QStringLiteral("restoration");
    case RootScreen::redirect:
        return QStringLiteral("redirect");
    case RootScreen::signIn:
        return QStringLiteral("signIn");
    case RootScreen::mainTabs:
        return QStringLiteral("mainTabs");
    }
    return {};
}

// The presence of a message decides, not its text: an empty message still shows the alert.
bool ShellRoot::showsResetAlert() const { return m_parts.providerCoordinator->dataResetFailureMessage().has_value(); }

QString ShellRoot::resetFailureMessage() const
{
    return m_parts.providerCoordinator->dataResetFailureMessage().value_or(QString());
}

void ShellRoot::dismissResetAlert() { m_parts.providerCoordinator->clearDataResetFailureMessage(); }

QString ShellRoot::secureStorageMessage() const { return m_secureStorageMessage; }

bool ShellRoot::showsSignInNotRemembered() const
{
    return m_screen == RootScreen::mainTabs && m_keptForThisRunOnly && !m_notRememberedDismissed;
}

void ShellRoot::dismissSignInNotRemembered()
{
    if (m_notRememberedDismissed)
        return;
    // Read before the flag changes, because the flag is part of the answer. A dismissal while
    // nothing shows is still remembered, but emits nothing.
    const bool shown = showsSignInNotRemembered();
    m_notRememberedDismissed = true;
    if (shown)
        Q_EMIT signInNotRememberedChanged();
}

void ShellRoot::retrySecureStorage()
{
    // update() empties the message on every screen but sign-in, so a retry asked for elsewhere is
    // ignored too.
    if (m_secureStorageMessage.isEmpty())
        return;
    QCoro::Task<> retry = retryRestore(QPointer(this));
    static_cast<void>(retry);
}

QCoro::Task<> ShellRoot::retryRestore(QPointer<ShellRoot> self)
{
    QCoro::Task<> restoring = self->m_parts.gfnAccount->retryRestore();
    co_await std::move(restoring);
    if (!self || !self->m_parts.gfnAccount->hasSession())
        co_return;
    // The account found now gets the activation that the first restore's empty result skipped.
    self->m_activationIdentity.reset();
    // With the identity cleared, the comparison in restartActivationIfNeeded() fails and a run
    // starts. Otherwise GFN with the restored flag set would equal the stored pair and nothing
    // would happen.
    self->update();
}

RootState ShellRoot::state() const
{
    RootState state;
    state.providerStartupPhase = m_parts.providerCoordinator->startupPhase();
    state.selectedProvider = m_parts.providerCoordinator->selectedProvider();
    state.hasRestoredApplicationState = m_hasRestoredApplicationState;
    state.gfnStartupReady = m_parts.gfnAccount->isStartupReady();
    state.hasGFNSession = m_parts.gfnAccount->hasSession();
    state.xboxStartupReady = m_parts.xboxAccount->isStartupReady();
    return state;
}

void ShellRoot::update()
{
    const bool hasGFNSession = m_parts.gfnAccount->hasSession();
    const bool xboxSignedIn = m_parts.xboxAccount->isSignedIn();
    const bool gfnSignedOut = m_hadGFNSession && !hasGFNSession;
    const bool xboxSignedOut = m_wasXboxSignedIn && !xboxSignedIn;
    // Stored before the clean-up runs, so that an update() nested in it does not see the same
    // sign-out again.
    m_hadGFNSession = hasGFNSession;
    m_wasXboxSignedIn = xboxSignedIn;
    if (gfnSignedOut)
        m_parts.signOutCleanup();
    if (xboxSignedOut)
        m_parts.signOutCleanup();

    // Sign-outs are handled even before start(); screens, messages and activation wait for it.
    if (!m_started)
        return;
    restartActivationIfNeeded();
    // Taken before the kept flag and the screen change below; the comparison near the end then
    // emits once for their combined effect.
    const bool notRememberedShown = showsSignInNotRemembered();
    const bool keptForThisRunOnly = m_parts.gfnAccount->isSessionKeptForThisRunOnly();
    if (keptForThisRunOnly != m_keptForThisRunOnly) {
        m_keptForThisRunOnly = keptForThisRunOnly;
        // A later sign-in that cannot be stored either says so again.
        if (keptForThisRunOnly)
            m_notRememberedDismissed = false;
    }
    const RootScreen screen = chooseRootScreen(state());
    if (screen != m_screen) {
        // Stored before the signal and the redirect, since both can lead back into update(), which
        // must compare with the new screen.
        m_screen = screen;
        Q_EMIT screenChanged();
        if (screen == RootScreen::redirect)
            redirectToGFN();
    }
    if (showsSignInNotRemembered() != notRememberedShown)
        Q_EMIT signInNotRememberedChanged();
    const QString storageMessage =
        m_screen == RootScreen::signIn ? m_parts.gfnAccount->restoreFailureMessage() : QString();
    if (storageMessage != m_secureStorageMessage) {
        m_secureStorageMessage = storageMessage;
        Q_EMIT secureStorageMessageChanged();
    }
}

void ShellRoot::redirectToGFN()
{
    // This edition offers GFN only: any other choice is replaced by it at once.
    m_parts.providerCoordinator->cancelProviderSwitch();
    // A changed selection calls update() again, nested in the one that asked for the redirect.
    m_parts.providerCoordinator->selectProvider(CloudGamingProvider::riRodavNow);
}

void ShellRoot::restartActivationIfNeeded()
{
    const ActivationIdentity identity{m_parts.providerCoordinator->selectedProvider(), m_hasRestoredApplicationState};
    // An empty stored identity equals no pair, so the first call always starts a run. Later, GFN
    // with the flag false and GFN with it true differ, and the run is restarted.
    if (m_activationIdentity == identity)
        return;
    // Stored before the task starts, because its first steps run inside this call and may signal a
    // change that comes back here.
    m_activationIdentity = identity;
    m_activationCancel.cancel();
    m_activationCancel = CancellationSource();
    ++m_activationRuns;
    QCoro::Task<> activation = activateSelectedProvider(QPointer(this), identity, m_activationCancel.token());
    static_cast<void>(activation);
}

QCoro::Task<> ShellRoot::restoreApplicationState(QPointer<ShellRoot> self, CancellationToken token)
{
    // Copied out of the root because they outlive it and stay usable after a wait, when self may
    // be null.
    CloudGamingProviderCoordinator *coordinator = self->m_parts.providerCoordinator;
    ShellGFNAccount *gfn = self->m_parts.gfnAccount;
    ShellXboxAccount *xbox = self->m_parts.xboxAccount;
    QCoro::Task<> initializing = coordinator->initialize();
    co_await std::move(initializing);
    if (!self || token.isCancelled())
        co_return;
    const std::optional<CloudGamingProvider> selected = coordinator->selectedProvider();
    if (selected == CloudGamingProvider::xboxCloudGaming) {
        QCoro::Task<> restoring = xbox->restorePersistedSession();
        co_await std::move(restoring);
    } else if (selected == CloudGamingProvider::riRodavNow) {
        QCoro::Task<> restoring = gfn->restorePersistedSession();
        co_await std::move(restoring);
    } else if (coordinator->isReadyWithoutStoredSelection()) {
        // A first launch: a GFN account that is already stored chooses GFN by itself.
        QCoro::Task<> restoring = gfn->restorePersistedSession();
        co_await std::move(restoring);
        if (!self || token.isCancelled())
            co_return;
        // Asked again after the wait: a service chosen meanwhile must not be replaced by the
        // stored account.
        if (gfn->hasSession() && coordinator->isReadyWithoutStoredSelection()) {
            coordinator->cancelProviderSwitch();
            coordinator->selectProvider(CloudGamingProvider::riRodavNow);
        }
    }
    if (!self || token.isCancelled())
        co_return;
    // Means that the attempt is over, not that an account was found. It is also what lets the
    // activation begin, so the two do not restore at the same time at start-up.
    self->m_hasRestoredApplicationState = true;
    self->update();
}

QCoro::Task<> ShellRoot::activateSelectedProvider(QPointer<ShellRoot> self, ActivationIdentity identity,
                                                  CancellationToken token)
{
    if (!identity.isReady)
        co_return;
    CloudGamingProviderCoordinator *coordinator = self->m_parts.providerCoordinator;
    ShellGFNAccount *gfn = self->m_parts.gfnAccount;
    ShellXboxAccount *xbox = self->m_parts.xboxAccount;
    // Captures by reference are valid across the waits, as the parameters and locals live in the
    // coroutine's frame.
    const auto stillSelected = [&](CloudGamingProvider provider) {
        return self && !token.isCancelled() && coordinator->selectedProvider() == provider;
    };
    if (identity.provider == CloudGamingProvider::xboxCloudGaming) {
        gfn->cancelAllAuthWork();
        QCoro::Task<> restoring = xbox->restorePersistedSession();
        co_await std::move(restoring);
        // The restore takes no token and may finish after a cancellation; this keeps the outdated
        // run from refreshing.
        if (!stillSelected(CloudGamingProvider::xboxCloudGaming))
            co_return;
        QCoro::Task<> refreshing = xbox->refreshAuthorizedAccount(token);
        co_await std::move(refreshing);
    } else if (!identity.provider) {
        gfn->cancelAllAuthWork();
        QCoro::Task<> deactivating = xbox->deactivate();
        co_await std::move(deactivating);
    } else {
        // The Xbox account is put to rest before GFN is restored, and the selection is checked
        // again before the refresh.
        QCoro::Task<> deactivating = xbox->deactivate();
        co_await std::move(deactivating);
        if (!self || token.isCancelled())
            co_return;
        QCoro::Task<> restoring = gfn->restorePersistedSession();
        co_await std::move(restoring);
        if (!stillSelected(CloudGamingProvider::riRodavNow))
            co_return;
        QCoro::Task<> refreshing = gfn->refreshAndReschedule(token);
        co_await std::move(refreshing);
    }
}

} // namespace veltrana
