#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/net/HTTPTransport.h"
#include "VeltranaPhone/xbox/session/XboxCloudSessionWireFormat.h"
#include "VeltranaPhone/xbox/session/XboxCloudSignalingContext.h"

#include <QDateTime>

#include <functional>
#include <map>
#include <memory>

#include <qcoro/qcorotask.h>

namespace veltrana::xbox {

struct XboxCloudSessionPollingPolicy
{
    double queueInterval = 10;
    double provisioningInterval = 2;
    double maximumRetryAfter = 60;
    double maximumElapsedTime = 900;
    qint64 maximumStateRequests = 300;

    friend bool operator==(const XboxCloudSessionPollingPolicy &, const XboxCloudSessionPollingPolicy &) = default;
};

// Everything the session service needs to know about the user and the device for one stream.
struct XboxCloudSessionAccessContext
{
    using TransferTokenFunction = std::function<QCoro::Task<QString>(CancellationToken)>;

    QString gsToken;
    QUrl regionBaseURL;
    QString market;
    QStringList fallbackRegionNames;
    QStringList systemUpdateGroups;
    QString routingHeader;
    XboxCloudDeviceInformation deviceInformation;
    XboxCloudSessionCompatibilityProfile compatibilityProfile;
    TransferTokenFunction msaTransferToken;

    [[nodiscard]] QString description() const;
};

struct XboxCloudSessionCreateRequest
{
    QString titleId;
    std::optional<QString> systemUpdateGroup;
    XboxCloudSessionLaunchSettings launchSettings;
};

struct XboxCloudProvisionedSession
{
    XboxCloudSessionHandle handle;
    XboxCloudSessionConfiguration configuration;
};

// The client of the Xbox cloud session service for one stream: create, state, connect,
// configuration, keep-alive and delete of the sessions it created, the readiness poll that drives
// them to "Provisioned", and the signalling context of a session. Main thread; every operation
// reads its session record again after each wait, since a delete may run meanwhile.
class XboxCloudSessionAPI final : public std::enable_shared_from_this<XboxCloudSessionAPI>
{
public:
    static constexpr qint64 maximumResponseBytes = 2097152;
    static constexpr double maximumRequestTimeout = 30;

    using StateObserver = std::function<QCoro::Task<>(XboxCloudSessionStateSnapshot)>;

    struct Parts
    {
        XboxCloudSessionAccessContext access;
        std::shared_ptr<HTTPTransport> transport;
        XboxCloudSessionPollingPolicy pollingPolicy;
        NowFunction now;
        SleepFunction sleep;
        std::function<QString()> clientSessionIDGenerator = &XboxCloudSessionAPI::makeClientSessionIdentifier;
        QString correlationVectorBase = XboxCloudSessionAPI::makeCorrelationVectorBase();
    };

    [[nodiscard]] static std::shared_ptr<XboxCloudSessionAPI> make(Parts parts);

    QCoro::Task<XboxCloudSessionHandle> createSession(XboxCloudSessionCreateRequest request, CancellationToken cancel = {});
    QCoro::Task<XboxCloudSessionStateSnapshot> requestState(XboxCloudSessionHandle handle, double timeout, CancellationToken cancel = {});
    QCoro::Task<> connect(XboxCloudSessionHandle handle, CancellationToken cancel = {});
    QCoro::Task<XboxCloudSessionConfiguration> requestConfiguration(XboxCloudSessionHandle handle, CancellationToken cancel = {});
    // Throws XboxCloudSessionAPIError(unknownSession) or XboxCloudSignalingError(invalidContext).
    [[nodiscard]] XboxCloudSignalingContext signalingContext(const XboxCloudSessionHandle &handle);
    QCoro::Task<XboxCloudProvisionedSession> waitUntilReadyToConnect(XboxCloudSessionHandle handle, StateObserver observer,
                                                                     CancellationToken cancel = {});
    QCoro::Task<XboxCloudJSONValue> keepAlive(XboxCloudSessionHandle handle, CancellationToken cancel = {});
    QCoro::Task<> deleteSession(XboxCloudSessionHandle handle, CancellationToken cancel = {});

    // The timing steps of the readiness poll; times are absolute, intervals in seconds.
    [[nodiscard]] double statePollTimeout(const QDateTime &deadline, qint64 count) const;
    QCoro::Task<> waitBeforeStatePoll(qint64 count, QDateTime deadline, double interval, CancellationToken cancel = {});
    QCoro::Task<> wait(QDateTime deadline, double interval, CancellationToken cancel = {});
    QCoro::Task<> waitBeforeRetry(QDateTime deadline, CancellationToken cancel = {});

    [[nodiscard]] QByteArray applyHeaders() const;
    // Delta seconds or an HTTP date, at most the policy's maximumRetryAfter.
    [[nodiscard]] std::optional<double> retryAfter(const HTTPResponse &response) const;
    [[nodiscard]] static QUrl sessionURL(const QUrl &base, const QString &path);
    [[nodiscard]] static QString makeClientSessionIdentifier();
    [[nodiscard]] static QString makeCorrelationVectorBase();
    [[nodiscard]] static bool isTransientStatePollFailure(const std::exception_ptr &error);
    // "Xbox session state=... poll=... estimateSeconds=..." as the poll logs it.
    [[nodiscard]] static QString stateLogLine(const XboxCloudSessionStateSnapshot &snapshot, qint64 poll);

    [[nodiscard]] bool knowsSession(const XboxCloudSessionHandle &handle) const { return m_sessions.contains(handle.sessionPath); }
    [[nodiscard]] std::optional<QUrl> sessionBaseURL(const XboxCloudSessionHandle &handle) const;
    [[nodiscard]] qint64 correlationVectorSequence() const { return m_correlationVectorSequence; }
    [[nodiscard]] const QString &correlationVectorBase() const { return m_parts.correlationVectorBase; }

private:
    struct SessionRecord
    {
        QUrl baseURL;
        bool didConnect = false;
    };

    explicit XboxCloudSessionAPI(Parts parts) : m_parts(std::move(parts)) {}
    [[nodiscard]] SessionRecord record(const XboxCloudSessionHandle &handle) const;
    [[nodiscard]] double secondsUntil(const QDateTime &deadline) const;
    QCoro::Task<> sleepSeconds(double seconds, CancellationToken cancel);
    QCoro::Task<HTTPResult> send(QByteArray method, QUrl url, XboxCloudSessionAPIOperation operation, std::optional<QByteArray> body,
                                 bool includesDeviceInformation, double timeout, CancellationToken cancel);

    Parts m_parts;
    qint64 m_correlationVectorSequence = 0;
    std::map<QString, SessionRecord> m_sessions;
};

} // namespace veltrana::xbox
