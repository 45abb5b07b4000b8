#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/RequiredHooks.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/gfn/session/ActiveSessionInfo.h"
#include "VeltranaPhone/gfn/session/CloudMatchConfiguration.h"
#include "VeltranaPhone/gfn/session/SessionCreateRequest.h"
#include "VeltranaPhone/gfn/session/SessionInfo.h"
#include "VeltranaPhone/gfn/session/SessionInfoBuilding.h"
#include "VeltranaPhone/gfn/session/SessionOrchestrationClient.h"
#include "VeltranaPhone/gfn/session/SessionRequestBodies.h"
#include "VeltranaPhone/net/HTTPTransport.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace veltrana {

// The client of the GFN session service under "/v2/session": create, poll, claim, list and
// delete sessions. Used from the main thread; every wait for the network frees it, so operations
// may interleave, and each keeps its own identifiers. The session token is the caller's and goes
// only to base URLs of the service's own domain or of the signed-in account's discovered service. Failures are CloudMatchError, the transport's
// errors unchanged, JSONDecodeError for an unreadable reply, or CancellationError.
class CloudMatchClient : public QObject, public SessionOrchestrationClient
{
    Q_OBJECT

public:
    // Required but for `signedInServiceBase`; the constructor refuses a record without them.
    struct Dependencies
    {
        std::shared_ptr<HTTPTransport> transport;
        TimeSource time; // `uuid` for client and sub-session identifiers, `sleep` between checks
        std::function<QString()> deviceId; // the stable device identifier
        std::function<qint64()> timezoneOffsetMilliseconds;
        // The audio output's largest channel count (the audio session's), read when the audio
        // format is automatic.
        std::function<int()> maximumOutputChannels;
        CloudMatchConfiguration configuration;
        // The streaming service that provider discovery named for the signed-in account (its
        // provider's streamingServiceUrl; a partner's lies outside the service domain). Its host
        // is trusted with the token beside the domain. Optional: unset or absent, the domain
        // alone is trusted, which is all a client of the built-in provider's account needs.
        std::function<std::optional<QString>()> signedInServiceBase;

        [[nodiscard]] RequiredHooks requiredHooks() const;
    };

    // Throws MissingHookError when `dependencies` lacks a required hook.
    explicit CloudMatchClient(Dependencies dependencies, QObject *parent = nullptr);
    ~CloudMatchClient() override;

    [[nodiscard]] const CloudMatchConfiguration &configuration() const
    {
        return m_dependencies.configuration;
    }

    QCoro::Task<SessionInfo> createSession(SessionCreateRequest request,
                                           CancellationToken cancellation = {}) override;

    // Follows a seat-ready session once to its own server when that differs from `base`.
    QCoro::Task<SessionInfo> pollSession(QString sessionId, QString token, QString base,
                                         std::optional<QString> serverIp,
                                         std::optional<QString> zone, QString clientId,
                                         QString deviceId, CancellationToken cancellation = {}) override;

    // Deletes the session and returns once the service no longer lists it (an ended session
    // counts as gone); CloudMatchError::sessionStopTimedOut after 15 checks or 30 s.
    QCoro::Task<void> stopSession(QString sessionId, QString token, QString base,
                                  std::optional<QString> serverIp,
                                  std::optional<QString> clientId,
                                  std::optional<QString> deviceId,
                                  CancellationToken cancellation = {}) override;

    // The account's sessions with status 1, 2 or 3, in reply order.
    QCoro::Task<QList<ActiveSessionInfo>> getActiveSessions(QString token, QString base,
                                                            CancellationToken cancellation = {});

    // Stops every listed session of the game, one after another; the first failure ends it.
    QCoro::Task<void> stopActiveSessions(QString appId, QString token, QString base,
                                         CancellationToken cancellation = {});

    // Takes over a running session: a queued or setting-up one is returned as polled, any other
    // is resumed.
    QCoro::Task<SessionInfo> claimSession(QString sessionId, QString serverIp, QString token,
                                          QString base, std::optional<QString> routingZoneUrl,
                                          std::optional<QString> clientId,
                                          std::optional<QString> deviceId, QString appId,
                                          StreamSettings settings,
                                          CancellationToken cancellation = {});

private:
    [[nodiscard]] QString freshIdentifier() const;
    [[nodiscard]] QString currentDeviceId() const;
    // A fresh sub-session identifier with the offset and channel count of this moment.
    [[nodiscard]] cloudmatch::BodyContext bodyContext(const QString &deviceId) const;
    QCoro::Task<HTTPResult> send(HTTPRequest request, CancellationToken cancellation);
    void requireServiceBase(const QString &base, const QString &context) const;
    [[nodiscard]] SessionInfo buildSessionInfo(const QString &base,
                                               const std::optional<QString> &zone,
                                               const CloudMatchResponse &reply,
                                               const QByteArray &body, const QString &clientId,
                                               const QString &deviceId);
    QCoro::Task<SessionInfo> pollAt(QString sessionId, QString token, QString serverURL,
                                    bool mayFollow, std::optional<QString> zone, QString clientId,
                                    QString deviceId, CancellationToken cancellation);
    QCoro::Task<void> confirmStopped(HTTPRequest request, QString sessionId,
                                     CancellationToken cancellation);

    Dependencies m_dependencies;
    cloudmatch::AcceptedSdrHdrMemory m_acceptedMode;
};

} // namespace veltrana
