/*
 * Runs sign-out, cache clearing and the full reset as coroutines, and keeps the dialog that asks
 * for confirmation and shows outcomes. A perform method marks the work as running, after taking
 * the credential mutation where one is needed, and then starts the matching run method, which goes
 * through sessions, games, account and stores step by step. Flows that reach their end pass
 * through finish, which gives the mutation back and clears the running flag. The busy state joins
 * that flag with two flags of the provider coordinator. The object can go away while a flow waits,
 * which is why the flows hold a QPointer to it.
 */
#include "VeltranaPhone/ui/settings/model/SettingsDataActions.h"

#include "VeltranaPhone/coordination/CloudGamingProviderCoordinator.h"
#include "VeltranaPhone/coordination/CloudSessionCoordinator.h"
#include "VeltranaPhone/gfn/games/GamesViewModelSupport.h"
#include "VeltranaPhone/localization/PrintfFormat.h"
#include "VeltranaPhone/ui/settings/model/SettingsText.h"

namespace veltrana {

namespace {

constexpr auto gfn = CloudGamingProvider::riRodavNow;
constexpr auto xbox = CloudGamingProvider::xboxCloudGaming;

// Shown by the root view when a credential item outlived a reset; not looked up.
using gamesdetail::errorDescription;

const QString credentialStoreFailure = QStringLiteral("Unable to remove the secure account credential store.");

} // namespace

RequiredHooks SettingsDataActions::Parts::requiredHooks() const
{
    RequiredHooks hooks(QStringLiteral("SettingsDataActions::Parts"));
    hooks("providers", providers)("sessions", sessions)("account", account)("games", games)("stores", stores);
    return hooks;
}

SettingsDataActions::SettingsDataActions(Parts parts, QObject *parent) : QObject(parent), m_parts(parts)
{
    m_parts.requiredHooks().check();
    // Starts from the real state, so that the first coordinator signal is compared with what held
    // at construction and not with the member's default of false.
    m_lastBusy = dataActionsBusy();
    connect(m_parts.providers, &CloudGamingProviderCoordinator::isProviderSwitchInProgressChanged, this,
            &SettingsDataActions::updateBusy);
    connect(m_parts.providers, &CloudGamingProviderCoordinator::isCredentialMutationInProgressChanged, this,
            &SettingsDataActions::updateBusy);
}

SettingsDataActions::~SettingsDataActions() = default;

bool SettingsDataActions::dataActionsBusy() const
{
    return m_isPerformingDataAction || m_parts.providers->isProviderSwitchInProgress()
           || m_parts.providers->isCredentialMutationInProgress();
}

void SettingsDataActions::updateBusy()
{
    // Three inputs change separately, but the signal may only follow a change of their
    // combination. If the coordinator already reports a credential mutation when the running flag
    // is set, the result stays true and nothing is emitted.
    const bool busy = dataActionsBusy();
    if (busy == m_lastBusy)
        return;
    m_lastBusy = busy;
    Q_EMIT dataActionsBusyChanged();
}

void SettingsDataActions::setPerformingDataAction(bool performing)
{
    if (m_isPerformingDataAction == performing)
        return;
    m_isPerformingDataAction = performing;
    Q_EMIT isPerformingDataActionChanged();
    updateBusy();
}

void SettingsDataActions::setDataDialog(std::optional<VeltranaDataDialog> dialog)
{
    if (m_dataDialog == dialog)
        return;
    m_dataDialog = std::move(dialog);
    Q_EMIT dataDialogChanged();
}

QString SettingsDataActions::dialogKind() const
{
    if (!m_dataDialog)
        return {};
    switch (m_dataDialog->kind) {
    case VeltranaDataDialog::Kind::result:
        return QStringLiteral("result");
    case VeltranaDataDialog::Kind::confirmClearCache:
        return QStringLiteral("confirmClearCache");
    case VeltranaDataDialog::Kind::confirmResetAllData:
        return QStringLiteral("confirmResetAllData");
    }
    return {};
}

std::pair<QString, QString> SettingsDataActions::dialogTexts() const
{
    if (!m_dataDialog)
        return {};
    switch (m_dataDialog->kind) {
    case VeltranaDataDialog::Kind::result:
        return {m_dataDialog->title, m_dataDialog->message};
    case VeltranaDataDialog::Kind::confirmClearCache:
        return {settingsText("clear_cache_confirmation_title"), settingsText("clear_cache_confirmation_message")};
    case VeltranaDataDialog::Kind::confirmResetAllData:
        // The reset removes both services' accounts and data, so the warning names all of it,
        // not only the active service's.
        return {settingsText("reset_all_data_confirmation_title"), settingsText("reset_all_data_confirmation_message")};
    }
    return {};
}

void SettingsDataActions::confirmDialog()
{
    // Copied first, because closing the dialog clears the member. Closing comes before the flow
    // starts, since a flow runs at once up to its first wait and may already set a result dialog,
    // which a later close would wipe.
    const auto dialog = m_dataDialog;
    setDataDialog(std::nullopt);
    if (!dialog)
        return;
    // A result dialog matches neither branch: confirming it only closes it.
    if (dialog->kind == VeltranaDataDialog::Kind::confirmClearCache)
        performClearCache();
    else if (dialog->kind == VeltranaDataDialog::Kind::confirmResetAllData)
        performResetAllData();
}

void SettingsDataActions::finish(std::optional<CloudGamingCredentialMutation> mutation)
{
    // The mutation ends while the running flag is still true, so the coordinator's signal finds
    // the busy state unchanged; it can drop only in the next step. The cache flow passes no
    // mutation, as it takes none.
    if (mutation)
        m_parts.providers->endCredentialMutation(*mutation);
    setPerformingDataAction(false);
}

QCoro::Task<bool> SettingsDataActions::endActiveServerSession(CloudGamingProvider provider)
{
    // No held session, or one of another provider, counts as success, as there is nothing of this
    // provider to end. False means that the end operation could not begin or that waiting for it
    // returned false.
    const auto lease = m_parts.sessions->serverSession();
    if (!lease || lease->provider != provider)
        co_return true;
    auto operation = m_parts.sessions->beginEndOperation(lease->id);
    if (!operation)
        co_return false;
    QPointer<CloudSessionCoordinator> sessions(m_parts.sessions);
    QCoro::Task<bool> ending = sessions->awaitEndOperation(std::move(*operation), *lease);
    co_return co_await std::move(ending);
}

// ---- Sign-out ----

void SettingsDataActions::performSignOut()
{
    // When no mutation is granted the press is dropped before any flag is set, so there is nothing
    // to undo.
    const auto mutation = m_parts.providers->beginCredentialMutation();
    if (!mutation)
        return;
    setPerformingDataAction(true);
    // The coroutine starts inside this call and goes on after its Task is dropped. It reports
    // through the dialog and finish, so the caller has nothing to wait for.
    QCoro::Task<> flow = runSignOut(*mutation);
    static_cast<void>(flow);
}

QCoro::Task<> SettingsDataActions::runSignOut(CloudGamingCredentialMutation mutation)
{
    QPointer<SettingsDataActions> self(this);
    QCoro::Task<bool> ending = endActiveServerSession(gfn);
    const bool ended = co_await std::move(ending);
    if (!self)
        co_return;
    if (!ended) {
        // Nothing was reset yet: the user stays signed in with every list as it was.
        setDataDialog(VeltranaDataDialog::result(settingsText("sign_out"), settingsText("end_session_before_sign_out")));
        finish(mutation);
        co_return;
    }
    // From here on the lists are reset, so a sign-out that fails further down has to load them
    // again before it reports.
    m_parts.games->resetForSignOut();

    // C++ does not allow co_await inside a catch handler. The exception is kept and handled after
    // the try block, where the reload can be awaited.
    std::exception_ptr failure;
    try {
        QCoro::Task<> signingOut = m_parts.account->signOut();
        co_await std::move(signingOut);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        finish(mutation);
        co_return;
    }
    // The mutation is held through the reload, and the dialog opens only after it, so the user
    // reads the error once the loading has ended.
    QCoro::Task<> reload = m_parts.games->loadInitialData();
    co_await std::move(reload);
    if (!self)
        co_return;
    setDataDialog(VeltranaDataDialog::result(settingsText("sign_out"), errorDescription(failure)));
    finish(mutation);
}

// ---- Clear cache ----

void SettingsDataActions::performClearCache()
{
    // Only the running flag marks this flow as busy. The games' caches are cleared directly,
    // before the task for the stores starts.
    setPerformingDataAction(true);
    m_parts.games->clearCaches();
    QCoro::Task<> flow = runClearCache();
    static_cast<void>(flow);
}

QCoro::Task<> SettingsDataActions::runClearCache()
{
    QPointer<SettingsDataActions> self(this);
    std::exception_ptr failure;
    try {
        // This service's caches only; the other service's catalog cache stays.
        QCoro::Task<> clearing = m_parts.stores->clearCaches(gfn);
        co_await std::move(clearing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        const QString message =
            formatPrintf(settingsText("cache_clear_failed_message"), QVariantList{errorDescription(failure)});
        setDataDialog(VeltranaDataDialog::result(settingsText("cache_clear_failed"), message));
    } else {
        setDataDialog(VeltranaDataDialog::result(settingsText("cache_cleared"), settingsText("cache_cleared_message")));
    }
    finish(std::nullopt);
}

// ---- Reset all data ----

void SettingsDataActions::performResetAllData()
{
    const auto mutation = m_parts.providers->beginCredentialMutation();
    if (!mutation)
        return;
    setPerformingDataAction(true);
    // These calls come before the coroutine starts, so the account's pending work is invalidated
    // before the first wait can let other events in.
    m_parts.account->setCredentialMutationInProgress(true);
    m_parts.account->invalidatePendingWork();
    m_parts.games->prepareForDataReset();
    QCoro::Task<> flow = runResetAllData(*mutation);
    static_cast<void>(flow);
}

QCoro::Task<> SettingsDataActions::runResetAllData(CloudGamingCredentialMutation mutation)
{
    QPointer<SettingsDataActions> self(this);
    QCoro::Task<bool> ending = endActiveServerSession(gfn);
    const bool ended = co_await std::move(ending);
    if (!self)
        co_return;
    if (!ended) {
        // No store has been touched yet, but the account and the games were already prepared for
        // the reset, so a dialog alone would not be enough: recovery has to bring them back.
        QCoro::Task<> recovery = recoverFromReset(mutation, settingsText("end_session_before_sign_out"));
        co_await std::move(recovery);
        co_return;
    }

    // One try covers both services: when the first clearing throws, the second is not started. In
    // both cases resetProviderData has not been called yet, so recovery can still refresh the
    // account.
    std::exception_ptr failure;
    try {
        // The row promises "all cached content": the other service's caches (its catalog cache
        // among them) go too.
        QCoro::Task<> gfnCaches = m_parts.stores->clearCaches(gfn);
        co_await std::move(gfnCaches);
        QCoro::Task<> xboxCaches = m_parts.stores->clearCaches(xbox);
        co_await std::move(xboxCaches);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        QCoro::Task<> recovery = recoverFromReset(mutation, errorDescription(failure));
        co_await std::move(recovery);
        co_return;
    }

    // The second reset runs whatever the first one reports, and the first outcome then picks the
    // branch. With this service's credential removed and the other's left, the user is signed out
    // and sees the failure message; with this one left and the other's removed, this service is
    // selected again with the same message.
    QCoro::Task<ProviderDataReset> gfnReset = m_parts.stores->resetProviderData(gfn);
    const ProviderDataReset gfnOutcome = co_await std::move(gfnReset);
    // ... and "your account": a stored credential of the other service is removed as well.
    QCoro::Task<ProviderDataReset> xboxReset = m_parts.stores->resetProviderData(xbox);
    const ProviderDataReset xboxOutcome = co_await std::move(xboxReset);
    if (!self)
        co_return;

    CloudGamingProviderCoordinator *providers = m_parts.providers;
    if (gfnOutcome.credentialRemoved) {
        m_parts.games->clearAllState();
        m_parts.account->clearLocalSession();
        providers->cancelProviderSwitch();
        providers->selectProvider(std::nullopt, false);
        // Signed out all the same, but the user must learn that a credential stayed behind.
        if (!xboxOutcome.credentialRemoved)
            providers->setDataResetFailureMessage(credentialStoreFailure);
        finish(mutation);
        co_return;
    }

    // This service's credential is still stored, so the account leaves its mutation state and
    // refreshes before the games load again. The mutation is given back only after both.
    m_parts.account->setCredentialMutationInProgress(false);
    providers->cancelProviderSwitch();
    providers->selectProvider(gfn, true);
    providers->setDataResetFailureMessage(credentialStoreFailure);
    QCoro::Task<> refresh = m_parts.account->refreshAndReschedule();
    co_await std::move(refresh);
    if (!self)
        co_return;
    QCoro::Task<> reload = m_parts.games->loadInitialData();
    co_await std::move(reload);
    if (!self)
        co_return;
    finish(mutation);
}

// Brings the account and the games back after a reset that stopped early, in that order, and
// reports only then. The message is taken by value because callers pass a temporary string: a
// reference would dangle once the coroutine goes on after its first wait.
QCoro::Task<> SettingsDataActions::recoverFromReset(CloudGamingCredentialMutation mutation, QString message)
{
    QPointer<SettingsDataActions> self(this);
    m_parts.account->setCredentialMutationInProgress(false);
    QCoro::Task<> refresh = m_parts.account->refreshAndReschedule();
    co_await std::move(refresh);
    if (!self)
        co_return;
    QCoro::Task<> reload = m_parts.games->loadInitialData();
    co_await std::move(reload);
    if (!self)
        co_return;
    setDataDialog(VeltranaDataDialog::result(settingsText("reset_failed"), message));
    finish(mutation);
}

} // namespace veltrana
