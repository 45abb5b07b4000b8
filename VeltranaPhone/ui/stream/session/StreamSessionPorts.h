#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/gfn/auth/AuthSession.h"
#include "VeltranaPhone/gfn/session/ActiveSessionInfo.h"
#include "VeltranaPhone/gfn/session/SessionInfo.h"
#include "VeltranaPhone/gfn/stream/StreamState.h"
#include "VeltranaPhone/model/GameInfo.h"
#include "VeltranaPhone/model/StreamSettings.h"
#include "VeltranaPhone/model/SubscriptionInfo.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// What the stream screen's session side needs of its neighbours, each as a small interface so
// that the start roads run over fakes on a virtual clock. The app serves them with adapters over
// the account manager, the games view model, the session-service client and the stream
// controller. Main thread only.
namespace veltrana {

// The session this device last streamed, as the games view model keeps it: enough to claim it
// again or to stop it later without the session service's list.
struct SavedSessionRecord
{
    QString sessionId;
    QString serverIp;
    std::optional<QString> controlServerIp;
    QString appId;
    QString base;
    std::optional<QString> routingZoneUrl;
    std::optional<QString> clientId;
    std::optional<QString> deviceId;
    QDateTime createdAt;
    std::optional<QDateTime> sessionStartedAt;
    QString idpId;
    std::optional<QString> userId;

    friend bool operator==(const SavedSessionRecord &, const SavedSessionRecord &) = default;
};

// The signed-in GFN account.
class StreamAccount
{
public:
    virtual ~StreamAccount() = default;
    [[nodiscard]] virtual std::optional<AuthSession> session() const = 0;
    virtual QCoro::Task<QString> validServiceToken(CancellationToken cancellation) = 0;
};

// The games view model's share in a play request.
class StreamGamesModel
{
public:
    virtual ~StreamGamesModel() = default;
    [[nodiscard]] virtual std::optional<SavedSessionRecord> lastSession() const = 0;
    virtual void saveLastSession(SavedSessionRecord record) = 0;
    virtual void clearLastSession() = 0;
    virtual void clearResumableSession() = 0;
    virtual void markSessionStopped(QString sessionId) = 0;
    // Only while that account is still the signed-in one.
    virtual void markSessionStoppedForAccount(QString sessionId, QString idpId, QString userId) = 0;
    virtual void markRecentlyPlayed(GameInfo game) = 0;
    [[nodiscard]] virtual std::optional<SubscriptionInfo> subscription() const = 0;
    // The game with fresh library and install status, or none; throws on a failed request.
    virtual QCoro::Task<std::optional<GameInfo>> fetchVariantStatus(GameInfo game) = 0;
    virtual QCoro::Task<SubscriptionInfo> refreshSubscription() = 0;
    virtual QCoro::Task<> refreshActiveSessions() = 0;
};

// The session-service requests the screen makes itself (creation, polls and stops go through the
// orchestrator).
class StreamSessionService
{
public:
    virtual ~StreamSessionService() = default;
    virtual QCoro::Task<SessionInfo> claimSession(QString sessionId, QString serverIp, QString token, QString base,
                                                  std::optional<QString> routingZoneUrl, std::optional<QString> clientId,
                                                  std::optional<QString> deviceId, QString appId,
                                                  StreamSettings settings, CancellationToken cancellation) = 0;
    virtual QCoro::Task<QList<ActiveSessionInfo>> activeSessions(QString token, QString base,
                                                                 CancellationToken cancellation) = 0;
    virtual QCoro::Task<> stopSession(QString sessionId, QString token, QString base, std::optional<QString> serverIp,
                                      std::optional<QString> clientId, std::optional<QString> deviceId,
                                      CancellationToken cancellation) = 0;
};

// The stream controller as the session side drives it.
class StreamConnection
{
public:
    using ReconnectHook = std::function<QCoro::Task<std::optional<SessionInfo>>()>;

    virtual ~StreamConnection() = default;
    [[nodiscard]] virtual StreamState state() const = 0;
    virtual void disconnect() = 0;
    virtual void markFailed(QString message) = 0;
    virtual void setOnReconnectNeeded(ReconnectHook hook) = 0;
    virtual QCoro::Task<> connect(SessionInfo session, StreamSettings settings, std::optional<bool> accountAllowsHDR,
                                  std::optional<QString> membershipTier, std::optional<QDateTime> sessionStartedAt,
                                  std::optional<QStringList> supportedControls) = 0;
    [[nodiscard]] virtual bool overlayInputPaused() const = 0;
    virtual void setOverlayInputPaused(bool paused) = 0;
    virtual void updateInputPause() = 0;
};

} // namespace veltrana
