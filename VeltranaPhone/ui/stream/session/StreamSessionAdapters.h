#pragma once

#include "VeltranaPhone/gfn/auth/AuthManager.h"
#include "VeltranaPhone/gfn/session/CloudMatchClient.h"
#include "VeltranaPhone/gfn/stream/GFNStreamController.h"
#include "VeltranaPhone/ui/stream/session/StreamSessionPorts.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace veltrana {

// The app's services behind the session side's interfaces. Each holds its service weakly where
// the service may go first: a late call then ends as the service's own absence would.

class AuthManagerStreamAccount final : public StreamAccount
{
public:
    explicit AuthManagerStreamAccount(AuthManager *auth) : m_auth(auth) {}
    [[nodiscard]] std::optional<AuthSession> session() const override;
    QCoro::Task<QString> validServiceToken(CancellationToken cancellation) override;

private:
    QPointer<AuthManager> m_auth;
};

// The streaming service that discovery named for the signed-in account's identity provider (a
// partner's lives outside the configured domain), for the session client to trust beside the
// domain; none while nobody is signed in or once the manager is gone.
[[nodiscard]] std::function<std::optional<QString>()> signedInStreamingService(AuthManager *auth);

class CloudMatchStreamSessionService final : public StreamSessionService
{
public:
    explicit CloudMatchStreamSessionService(std::shared_ptr<CloudMatchClient> client) : m_client(std::move(client)) {}
    QCoro::Task<SessionInfo> claimSession(QString sessionId, QString serverIp, QString token, QString base,
                                          std::optional<QString> routingZoneUrl, std::optional<QString> clientId,
                                          std::optional<QString> deviceId, QString appId, StreamSettings settings,
                                          CancellationToken cancellation) override;
    QCoro::Task<QList<ActiveSessionInfo>> activeSessions(QString token, QString base,
                                                         CancellationToken cancellation) override;
    QCoro::Task<> stopSession(QString sessionId, QString token, QString base, std::optional<QString> serverIp,
                              std::optional<QString> clientId, std::optional<QString> deviceId,
                              CancellationToken cancellation) override;

private:
    std::shared_ptr<CloudMatchClient> m_client;
};

class GFNStreamConnection final : public StreamConnection
{
public:
    explicit GFNStreamConnection(GFNStreamController *controller) : m_controller(controller) {}
    [[nodiscard]] StreamState state() const override;
    void disconnect() override;
    void markFailed(QString message) override;
    void setOnReconnectNeeded(ReconnectHook hook) override;
    QCoro::Task<> connect(SessionInfo session, StreamSettings settings, std::optional<bool> accountAllowsHDR,
                          std::optional<QString> membershipTier, std::optional<QDateTime> sessionStartedAt,
                          std::optional<QStringList> supportedControls) override;
    [[nodiscard]] bool overlayInputPaused() const override;
    void setOverlayInputPaused(bool paused) override;
    void updateInputPause() override;

private:
    QPointer<GFNStreamController> m_controller;
};

} // namespace veltrana
