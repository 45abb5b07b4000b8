/*
 * Passes the session side's calls on to the account manager, the session-service client and the
 * stream controller. The account manager and the controller are held weakly and tested at each
 * call, so a late call gets a neutral answer or a cancellation. The client is shared instead, and
 * each request keeps its own reference to it while it runs. The adapters hold no other state, so
 * what they report is what the service behind them says at that moment.
 */
#include "VeltranaPhone/ui/stream/session/StreamSessionAdapters.h"

namespace veltrana {

std::optional<AuthSession> AuthManagerStreamAccount::session() const
{
    // A manager that is gone reads as nobody signed in.
    return m_auth ? m_auth->session() : std::nullopt;
}

QCoro::Task<QString> AuthManagerStreamAccount::validServiceToken(CancellationToken cancellation)
{
    // Thrown inside the coroutine, so it reaches the caller when the task is awaited and not at
    // the call. A cancellation is the kind of end that StreamViewSession::handleFailure passes
    // over without a message.
    if (!m_auth)
        throw CancellationError();
    co_return co_await m_auth->validServiceToken(std::move(cancellation));
}

std::function<std::optional<QString>()> signedInStreamingService(AuthManager *auth)
{
    // The account is looked up at each call, so signing in, out or over to another provider takes
    // effect without making a new function. The weak pointer is captured by value and lets the
    // function outlive the manager.
    return [held = QPointer<AuthManager>(auth)]() -> std::optional<QString> {
        if (!held || !held->session())
            return std::nullopt;
        return held->session()->provider.streamingServiceUrl;
    };
}

QCoro::Task<SessionInfo> CloudMatchStreamSessionService::claimSession(QString sessionId, QString serverIp,
                                                                      QString token, QString base,
                                                                      std::optional<QString> routingZoneUrl,
                                                                      std::optional<QString> clientId,
                                                                      std::optional<QString> deviceId, QString appId,
                                                                      StreamSettings settings,
                                                                      CancellationToken cancellation)
{
    // This copy lives in the coroutine's frame and keeps the client alive until the request ends,
    // even when the adapter is destroyed during the await. Reading m_client after a suspension
    // would not have that protection.
    const auto client = m_client;
    co_return co_await client->claimSession(std::move(sessionId), std::move(serverIp), std::move(token),
                                            std::move(base), std::move(routingZoneUrl), std::move(clientId),
                                            std::move(deviceId), std::move(appId), std::move(settings),
                                            std::move(cancellation));
}

QCoro::Task<QList<ActiveSessionInfo>> CloudMatchStreamSessionService::activeSessions(QString token, QString base,
                                                                                     CancellationToken cancellation)
{
    const auto client = m_client;
    co_return co_await client->getActiveSessions(std::move(token), std::move(base), std::move(cancellation));
}

QCoro::Task<> CloudMatchStreamSessionService::stopSession(QString sessionId, QString token, QString base,
                                                          std::optional<QString> serverIp,
                                                          std::optional<QString> clientId,
                                                          std::optional<QString> deviceId,
                                                          CancellationToken cancellation)
{
    // A stop may still be running when its screen has gone, so here too the frame holds the
    // client.
    const auto client = m_client;
    co_await client->stopSession(std::move(sessionId), std::move(token), std::move(base), std::move(serverIp),
                                 std::move(clientId), std::move(deviceId), std::move(cancellation));
}

StreamState GFNStreamConnection::state() const
{
    // Without a controller the state is idle, not failed, so a caller sees a stream that is not
    // running.
    return m_controller ? m_controller->state() : StreamState::idle();
}

void GFNStreamConnection::disconnect()
{
    if (m_controller)
        m_controller->disconnect();
}

void GFNStreamConnection::markFailed(QString message)
{
    if (m_controller)
        m_controller->markFailed(message);
}

void GFNStreamConnection::setOnReconnectNeeded(ReconnectHook hook)
{
    // The hook is dropped when the controller is gone, since nothing is left to call it.
    if (m_controller)
        m_controller->setOnReconnectNeeded(std::move(hook));
}

QCoro::Task<> GFNStreamConnection::connect(SessionInfo session, StreamSettings settings,
                                           std::optional<bool> accountAllowsHDR, std::optional<QString> membershipTier,
                                           std::optional<QDateTime> sessionStartedAt,
                                           std::optional<QStringList> supportedControls)
{
    // Copied to the frame so that the adapter is not read again after the call. The copy is weak
    // and does not keep the controller alive. When it is already gone, connect ends normally
    // without an error, and only state() shows that no stream came of it.
    const QPointer<GFNStreamController> controller = m_controller;
    if (!controller)
        co_return;
    co_await controller->connect(std::move(session), std::move(settings), accountAllowsHDR, std::move(membershipTier),
                                 std::move(sessionStartedAt), std::move(supportedControls));
}

bool GFNStreamConnection::overlayInputPaused() const
{
    // Reads as not paused without a controller; setting the pause then has no effect, so a value
    // set here need not read back.
    return m_controller && m_controller->overlayInputPaused();
}

void GFNStreamConnection::setOverlayInputPaused(bool paused)
{
    if (m_controller)
        m_controller->setOverlayInputPaused(paused);
}

void GFNStreamConnection::updateInputPause()
{
    if (m_controller)
        m_controller->updateInputPause();
}

} // namespace veltrana
