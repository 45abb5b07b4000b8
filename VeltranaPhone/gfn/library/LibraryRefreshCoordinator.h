#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/DeadlineRace.h"
#include "VeltranaPhone/gfn/library/LibraryRefreshRecords.h"
#include "VeltranaPhone/gfn/library/LibrarySyncClient.h"

#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace veltrana {

// A provider step that lost its race against the run's deadline.
using ProviderDeadlineExceeded = DeadlineExceeded;

// The outcome of one store's sync trigger within a run.
struct TriggerResult
{
    QString providerCode;
    ProviderSyncPhase phase;
    bool accepted = false; // the trigger may have reached the service
    std::optional<QString> refreshedToken;
    std::optional<double> retryNotBefore; // scheduler seconds

    friend bool operator==(const TriggerResult &, const TriggerResult &) = default;
};

// Runs one full library refresh at a time (discover the linked stores, trigger their syncs, poll
// their snapshots under one deadline, let the library settle, import it) and publishes its
// progress. Between runs it remembers per store the last sync date, the instant before which the
// store must not be asked again, and the accepted syncs whose result was not seen yet. Every
// property notifies its own signal on a real change; main thread.
class LibraryRefreshCoordinator : public QObject
{
    Q_OBJECT

public:
    struct Configuration
    {
        double initialPollInterval = 2.0;
        double maximumPollInterval = 5.0;
        double providerTimeout = 60.0;
        double propagationDelay = 5.0;
    };

    LibraryRefreshCoordinator(std::shared_ptr<LibrarySyncClient> client, LibraryRefreshScheduler scheduler,
                              Configuration configuration, QObject *parent = nullptr);
    LibraryRefreshCoordinator(std::shared_ptr<LibrarySyncClient> client, LibraryRefreshScheduler scheduler,
                              QObject *parent = nullptr);
    ~LibraryRefreshCoordinator() override;

    // Starts a run unless one is active. `retryProviderCodes` present makes it a retry run that
    // requests only those stores again and keeps the earlier selection.
    void startRefresh(QString userId, std::optional<StoreCodeSet> providerCodes,
                      std::optional<StoreCodeSet> retryProviderCodes, TokenResolver resolveToken,
                      UserCheck userIsCurrent, LibraryImporter importLibrary);
    // Ends the run in progress; with reset, forgets everything remembered between runs.
    void cancel(bool reset);
    // Clears a finished run's state; does nothing while a run is active.
    void dismissFinishedRun();

    [[nodiscard]] const FullLibraryRefreshState &state() const { return m_state; }
    [[nodiscard]] bool hasActiveTask() const { return m_activeRun != nullptr; }
    [[nodiscard]] std::uint64_t generation() const { return m_generation; }
    [[nodiscard]] const std::map<QString, SyncBaseline> &previousBaselines() const { return m_previousBaselines; }
    [[nodiscard]] const std::map<QString, double> &retryNotBefore() const { return m_retryNotBefore; }
    [[nodiscard]] const StoreCodeSet &unresolvedSubmissionProviderCodes() const { return m_unresolved; }
    [[nodiscard]] const std::optional<StoreCodeSet> &selectedProviderCodes() const { return m_selected; }
    [[nodiscard]] const Configuration &configuration() const { return m_configuration; }

    // The user-facing text of a sync failure: relink required for forbidden, sync unavailable for
    // schema, failed for everything else.
    [[nodiscard]] static QString failureText(const std::exception_ptr &error);

    // Runs `operation` raced against `deadline` on the scheduler's clock (see raceAgainstDeadline).
    template <typename T>
    static QCoro::Task<T> withProviderDeadline(double deadline, const LibraryRefreshScheduler &scheduler,
                                               std::function<QCoro::Task<T>(CancellationToken)> operation,
                                               CancellationToken caller)
    {
        return raceAgainstDeadline<T>(deadline, scheduler.now, scheduler.deadlineSleep, std::move(operation),
                                      std::move(caller));
    }

    // One store's trigger: the deadline and retry-window checks, the request under the deadline,
    // one token renewal after a rejection, and every outcome mapped to a result. Throws only
    // CancellationError.
    static QCoro::Task<TriggerResult> syncProvider(QString providerCode, QString token, double deadline,
                                                   std::optional<double> retryNotBefore, TokenResolver resolveToken,
                                                   std::shared_ptr<LibrarySyncClient> client,
                                                   LibraryRefreshScheduler scheduler, CancellationToken cancellation);

Q_SIGNALS:
    void stateChanged();
    void activeTaskChanged();
    void generationChanged();
    void previousBaselinesChanged();
    void retryNotBeforeChanged();
    void unresolvedSubmissionProviderCodesChanged();
    void selectedProviderCodesChanged();

private:
    struct Run;

    QCoro::Task<void> runRefresh(std::shared_ptr<Run> run);
    QCoro::Task<void> discoverAndSync(std::shared_ptr<Run> run);
    QCoro::Task<void> finishWithImport(std::shared_ptr<Run> run);
    void handleFailure(const Run &run, std::exception_ptr error);
    // Throws CancellationError unless the run's task is not cancelled, its generation is current
    // and its account is still signed in; also when the coordinator is gone.
    static void ensureCurrent(const Run &run);

    QCoro::Task<QList<TriggerResult>> triggerProviders(std::shared_ptr<Run> run, StoreCodeSet queued, double deadline);
    QCoro::Task<void> pollSyncSnapshots(std::shared_ptr<Run> run, StoreCodeSet pending,
                                        std::map<QString, std::optional<QDateTime>> discoveredSyncDates,
                                        double deadline);

    void setPhase(const ProviderSyncPhase &phase, const QString &providerCode);
    void setPhase(const ProviderSyncPhase &phase, const StoreCodeSet &providerCodes);
    void markSyncUnavailable();
    void markTimedOut(const StoreCodeSet &providerCodes);

    void assignState(FullLibraryRefreshState state);
    void setWarning(std::optional<QString> warning);
    void setStage(FullLibraryRefreshStage stage);
    void setFinalPhase(ProviderSyncPhase phase);
    void setActiveRun(std::shared_ptr<Run> run);
    void setRetryNotBefore(std::map<QString, double> value);
    void setUnresolved(StoreCodeSet value);
    void setSelected(std::optional<StoreCodeSet> value);
    void setPreviousBaselines(std::map<QString, SyncBaseline> value);
    void bumpGeneration();

    std::shared_ptr<LibrarySyncClient> m_client;
    LibraryRefreshScheduler m_scheduler;
    Configuration m_configuration;

    FullLibraryRefreshState m_state;
    std::shared_ptr<Run> m_activeRun;
    std::uint64_t m_generation = 0;
    std::map<QString, SyncBaseline> m_previousBaselines;
    std::map<QString, double> m_retryNotBefore;
    StoreCodeSet m_unresolved;
    std::optional<StoreCodeSet> m_selected;
};

} // namespace veltrana
