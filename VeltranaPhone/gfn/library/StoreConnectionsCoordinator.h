#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/gfn/library/LibraryRefreshRecords.h"
#include "VeltranaPhone/gfn/library/StoreConnectionClient.h"

#include <QList>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace veltrana {

// The link or unlink flow in progress, with the store it works on.
struct StoreConnectionPhase
{
    enum class Kind { requesting, authorizing, confirming, disconnecting, idle };

    Kind kind = Kind::idle;
    QString providerCode;
    std::optional<StoreDeviceAuthorization> authorization; // authorizing only

    [[nodiscard]] static StoreConnectionPhase idle() { return {}; }
    [[nodiscard]] static StoreConnectionPhase of(Kind kind, QString code,
                                                 std::optional<StoreDeviceAuthorization> authorization = {})
    {
        return {kind, std::move(code), std::move(authorization)};
    }

    friend bool operator==(const StoreConnectionPhase &, const StoreConnectionPhase &) = default;
};

// The user's store accounts as the store-connections page shows them, and the three store flows:
// loading the list, linking by device code and unlinking, one at a time. A link or unlink ends by
// re-reading the list until it shows the change. Every property notifies its own signal on a
// real change; main thread.
class StoreConnectionsCoordinator : public QObject
{
    Q_OBJECT

public:
    using Completion = std::function<void(const StoreConnection &)>;

    StoreConnectionsCoordinator(std::shared_ptr<StoreConnectionClient> client, LibraryRefreshScheduler scheduler,
                                double confirmationTimeout = 30.0, QObject *parent = nullptr);
    ~StoreConnectionsCoordinator() override;

    [[nodiscard]] bool isBusy() const { return m_isLoading || m_phase.kind != StoreConnectionPhase::Kind::idle; }
    [[nodiscard]] std::optional<QString> activeStoreCode() const;

    void refresh(QString userId, TokenResolver resolveToken, UserCheck userIsCurrent);
    void connect(StoreConnection store, QString userId, TokenResolver resolveToken, UserCheck userIsCurrent,
                 Completion onLinked);
    void disconnect(StoreConnection store, QString userId, TokenResolver resolveToken, UserCheck userIsCurrent,
                    Completion onUnlinked);
    // Stops any flow; with reset, also forgets the list.
    void cancel(bool reset);

    [[nodiscard]] const QList<StoreConnection> &stores() const { return m_stores; }
    [[nodiscard]] const StoreConnectionPhase &phase() const { return m_phase; }
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] bool hasLoaded() const { return m_hasLoaded; }
    [[nodiscard]] const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    [[nodiscard]] double confirmationTimeout() const { return m_confirmationTimeout; }
    [[nodiscard]] bool hasTask() const { return m_flowCancellation != nullptr; }

Q_SIGNALS:
    void storesChanged();
    void phaseChanged();
    void isLoadingChanged();
    void hasLoadedChanged();
    void errorMessageChanged();

private:
    struct Flow;
    // The store list did not show the change within the confirmation time.
    struct ConfirmationFailed : Error
    {
        ConfirmationFailed() : Error(QStringLiteral("The store list did not confirm the change in time.")) {}
    };

    std::shared_ptr<Flow> beginFlow(QString userId, TokenResolver resolveToken, UserCheck userIsCurrent);
    static void ensureCurrent(const Flow &flow);
    void finish(std::uint64_t generation);
    void reportFailure(const Flow &flow, std::exception_ptr error, const QString &fallbackKey);

    static std::function<QCoro::Task<QList<StoreConnection>>(QString)>
    storeListRequest(std::shared_ptr<StoreConnectionClient> client, std::shared_ptr<Flow> flow);
    template <typename T>
    QCoro::Task<T> withAuthorizedToken(std::shared_ptr<Flow> flow, std::function<QCoro::Task<T>(QString)> operation);

    QCoro::Task<void> runRefresh(std::shared_ptr<Flow> flow);
    QCoro::Task<void> runConnect(std::shared_ptr<Flow> flow, StoreConnection store, Completion onLinked);
    QCoro::Task<void> runDisconnect(std::shared_ptr<Flow> flow, StoreConnection store, Completion onUnlinked);
    // Reports the flow's failure or hands its confirmed connection on, and ends the flow.
    static void conclude(const Flow &flow, std::exception_ptr failure, const QString &failureKey,
                         const Completion &completion, const std::optional<StoreConnection> &confirmed);
    QCoro::Task<void> pollForLink(std::shared_ptr<Flow> flow, StoreConnection store, StoreDeviceAuthorization authorization);
    QCoro::Task<StoreConnection> confirmConnectionState(std::shared_ptr<Flow> flow, StoreConnection store,
                                                        bool expectedConnected);

    void setStores(QList<StoreConnection> stores);
    void setPhase(StoreConnectionPhase phase);
    void setLoading(bool loading);
    void setHasLoaded(bool loaded);
    void setErrorMessage(std::optional<QString> message);

    std::shared_ptr<StoreConnectionClient> m_client;
    LibraryRefreshScheduler m_scheduler;
    double m_confirmationTimeout;

    QList<StoreConnection> m_stores;
    StoreConnectionPhase m_phase;
    bool m_isLoading = false;
    bool m_hasLoaded = false;
    std::optional<QString> m_errorMessage;
    std::unique_ptr<CancellationSource> m_flowCancellation;
    std::uint64_t m_generation = 0;
};

} // namespace veltrana
