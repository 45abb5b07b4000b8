#pragma once

#include "VeltranaPhone/coordination/CloudGamingCapabilities.h"
#include "VeltranaPhone/coordination/CloudGamingProviderSelection.h"
#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/storage/CloudGamingProviderSelectionPersistence.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace veltrana {

using OptionalCloudGamingProvider = std::optional<CloudGamingProvider>;
using OptionalText = std::optional<QString>;
using ProviderCapabilityMap = std::map<CloudGamingProvider, CloudGamingProviderCapabilities>;
// Frees memory held for the service being left (artwork and the like); only its start matters.
using MemoryWarningHandler = std::function<void()>;

// Which cloud service is active. Loads the stored choice once and lets early callers wait for it;
// later choices are saved under a growing generation so that neither a stale save nor a stale load
// can override a newer choice. Also brackets credential changes so that only one runs at a time.
// Main thread only.
class CloudGamingProviderCoordinator final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(veltrana::OptionalCloudGamingProvider selectedProvider READ selectedProvider NOTIFY selectedProviderChanged)
    Q_PROPERTY(veltrana::CloudGamingProviderStartupPhase startupPhase READ startupPhase NOTIFY startupPhaseChanged)
    Q_PROPERTY(veltrana::OptionalText dataResetFailureMessage READ dataResetFailureMessage WRITE
                   setDataResetFailureMessage NOTIFY dataResetFailureMessageChanged)
    Q_PROPERTY(bool isProviderSwitchInProgress READ isProviderSwitchInProgress NOTIFY isProviderSwitchInProgressChanged)
    Q_PROPERTY(bool isCredentialMutationInProgress READ isCredentialMutationInProgress NOTIFY
                   isCredentialMutationInProgressChanged)

public:
    // `persistence` must outlive the coordinator. Later capability providers replace earlier
    // entries for the same service; a service nobody states stays all unknown.
    CloudGamingProviderCoordinator(CloudGamingProviderSelectionPersistence &persistence,
                                   const std::vector<const CloudGamingCapabilityProviding *> &capabilityProviders,
                                   OptionalCloudGamingProvider initialSelection, bool ready,
                                   MemoryWarningHandler memoryWarning, QObject *parent = nullptr);
    ~CloudGamingProviderCoordinator() override;

    [[nodiscard]] OptionalCloudGamingProvider selectedProvider() const { return m_selectedProvider; }
    [[nodiscard]] CloudGamingProviderStartupPhase startupPhase() const { return m_startupPhase; }
    [[nodiscard]] OptionalText dataResetFailureMessage() const { return m_dataResetFailureMessage; }
    [[nodiscard]] bool isProviderSwitchInProgress() const { return m_isProviderSwitchInProgress; }
    [[nodiscard]] bool isCredentialMutationInProgress() const { return m_isCredentialMutationInProgress; }
    // Fixed at construction, so it has nothing to notify.
    [[nodiscard]] const ProviderCapabilityMap &providerCapabilities() const { return m_providerCapabilities; }
    [[nodiscard]] const CloudGamingProviderCapabilities &capabilities(CloudGamingProvider provider) const
    {
        return m_providerCapabilities.at(provider);
    }

    // Ready, nothing selected and no choice ever stored: a first launch.
    [[nodiscard]] bool isReadyWithoutStoredSelection() const;
    // Whether a choice (possibly of no service) was ever stored.
    [[nodiscard]] bool hasStoredSelection() const { return m_hasStoredSelection; }
    // Whether the save of the latest choice is still on its way to the store.
    [[nodiscard]] bool isPersistingSelection() const { return m_persistenceTask.has_value(); }

    // Returns once the stored choice is known; only the first caller reads the store.
    QCoro::Task<> initialize();

    void selectProvider(OptionalCloudGamingProvider provider, bool force = false);
    void cancelProviderSwitch();

    // Absent while another credential change runs.
    [[nodiscard]] std::optional<CloudGamingCredentialMutation> beginCredentialMutation();
    // Only the running change ends it; a stale or repeated end changes nothing.
    void endCredentialMutation(CloudGamingCredentialMutation mutation);

    void setDataResetFailureMessage(OptionalText message);
    void clearDataResetFailureMessage() { setDataResetFailureMessage(std::nullopt); }

Q_SIGNALS:
    void selectedProviderChanged();
    void startupPhaseChanged();
    void dataResetFailureMessageChanged();
    void isProviderSwitchInProgressChanged();
    void isCredentialMutationInProgressChanged();

private:
    struct PersistenceTask
    {
        // A constructor of its own: clang cannot default-construct a nested type with member
        // initializers while the enclosing class is still incomplete (std::optional::emplace).
        explicit PersistenceTask(std::uint64_t generation) : generation(generation) {}

        std::uint64_t generation;
        CancellationSource cancellation;
    };

    static QCoro::Task<> saveSelection(QPointer<CloudGamingProviderCoordinator> self,
                                       CloudGamingProviderSelectionPersistence *persistence,
                                       OptionalCloudGamingProvider provider, std::uint64_t generation,
                                       CancellationToken token);

    void setSelectedProvider(OptionalCloudGamingProvider provider);
    void setStartupPhase(CloudGamingProviderStartupPhase phase);
    void setProviderSwitchInProgress(bool inProgress);
    void setCredentialMutationInProgress(bool inProgress);
    void finishStartup();

    CloudGamingProviderSelectionPersistence &m_persistence;
    MemoryWarningHandler m_memoryWarning;
    OptionalCloudGamingProvider m_selectedProvider;
    CloudGamingProviderStartupPhase m_startupPhase;
    OptionalText m_dataResetFailureMessage;
    bool m_isProviderSwitchInProgress = false;
    bool m_isCredentialMutationInProgress = false;
    ProviderCapabilityMap m_providerCapabilities;
    std::uint64_t m_selectionGeneration = 0;
    std::uint64_t m_providerSwitchGeneration = 0;
    std::uint64_t m_credentialMutationGeneration = 0;
    std::optional<CloudGamingProviderSwitchIntent> m_activeProviderSwitch;
    std::optional<CloudGamingCredentialMutation> m_activeCredentialMutation;
    bool m_hasStoredSelection;
    std::optional<PersistenceTask> m_persistenceTask;
    // Early callers of initialize() wait on this; it resumes them in the order they came.
    AsyncResult<void> m_startupDone;
};

} // namespace veltrana
