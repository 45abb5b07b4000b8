#pragma once

#include "VeltranaPhone/coordination/CloudGamingProviderSelection.h"
#include "VeltranaPhone/core/RequiredHooks.h"
#include "VeltranaPhone/ui/settings/model/DataActionPorts.h"
#include "VeltranaPhone/ui/settings/model/VeltranaDataDialog.h"

#include <QObject>
#include <QPointer>

#include <optional>
#include <utility>

namespace veltrana {

class CloudGamingProviderCoordinator;
class CloudSessionCoordinator;

// The settings screen's three actions on the user's data (sign out, clear the caches, reset all
// data) and the dialog that confirms them and reports their results. Each flow starts in a
// button action and goes on in one task on the main thread; sign-out and reset hold the provider
// coordinator's credential mutation for their whole run, so only one of them runs at a time.
//
// Two things differ from a plain "reset, then ask": a sign-out ends the held server session
// before it touches the games view model, so a refusal leaves the user signed in with every list
// intact; and a reset removes what its row promises, the other service's credential and caches
// (its catalog cache included) as well as this service's data.
class SettingsDataActions final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isPerformingDataAction READ isPerformingDataAction NOTIFY isPerformingDataActionChanged)
    Q_PROPERTY(bool dataActionsBusy READ dataActionsBusy NOTIFY dataActionsBusyChanged)
    // "", "result", "confirmClearCache" or "confirmResetAllData".
    Q_PROPERTY(QString dialogKind READ dialogKind NOTIFY dataDialogChanged)
    Q_PROPERTY(QString dialogTitle READ dialogTitle NOTIFY dataDialogChanged)
    Q_PROPERTY(QString dialogMessage READ dialogMessage NOTIFY dataDialogChanged)

public:
    struct Parts
    {
        CloudGamingProviderCoordinator *providers = nullptr;
        CloudSessionCoordinator *sessions = nullptr;
        DataActionAccount *account = nullptr;
        DataActionGames *games = nullptr;
        DataActionStores *stores = nullptr;

        // All five are required.
        [[nodiscard]] RequiredHooks requiredHooks() const;
    };

    // Everything in `parts` must outlive this object; throws MissingHookError when one is unset.
    explicit SettingsDataActions(Parts parts, QObject *parent = nullptr);
    ~SettingsDataActions() override;

    [[nodiscard]] bool isPerformingDataAction() const { return m_isPerformingDataAction; }
    // Also while a provider switch or a credential change runs elsewhere.
    [[nodiscard]] bool dataActionsBusy() const;
    [[nodiscard]] const std::optional<VeltranaDataDialog> &dataDialog() const { return m_dataDialog; }
    void setDataDialog(std::optional<VeltranaDataDialog> dialog);

    [[nodiscard]] QString dialogKind() const;
    [[nodiscard]] QString dialogTitle() const { return dialogTexts().first; }
    [[nodiscard]] QString dialogMessage() const { return dialogTexts().second; }

    // The storage section's buttons only ask for a confirmation.
    Q_INVOKABLE void requestClearCache() { setDataDialog(VeltranaDataDialog::confirmClearCache()); }
    Q_INVOKABLE void requestResetAllData() { setDataDialog(VeltranaDataDialog::confirmResetAllData()); }
    // Any button of the dialog closes it; the destructive one of a confirmation runs its flow.
    Q_INVOKABLE void closeDialog() { setDataDialog(std::nullopt); }
    Q_INVOKABLE void confirmDialog();

    Q_INVOKABLE void performSignOut();
    Q_INVOKABLE void performClearCache();
    Q_INVOKABLE void performResetAllData();

    // True when no server session of `provider` is held any more.
    QCoro::Task<bool> endActiveServerSession(CloudGamingProvider provider);

Q_SIGNALS:
    void isPerformingDataActionChanged();
    void dataActionsBusyChanged();
    void dataDialogChanged();

private:
    [[nodiscard]] std::pair<QString, QString> dialogTexts() const;
    QCoro::Task<> runSignOut(CloudGamingCredentialMutation mutation);
    QCoro::Task<> runClearCache();
    QCoro::Task<> runResetAllData(CloudGamingCredentialMutation mutation);
    QCoro::Task<> recoverFromReset(CloudGamingCredentialMutation mutation, QString message);
    void finish(std::optional<CloudGamingCredentialMutation> mutation);
    void setPerformingDataAction(bool performing);
    void updateBusy();

    Parts m_parts;
    bool m_isPerformingDataAction = false;
    bool m_lastBusy = false;
    std::optional<VeltranaDataDialog> m_dataDialog;
};

} // namespace veltrana
