#pragma once

#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/gfn/auth/GFNAuthConfiguration.h"
#include "VeltranaPhone/gfn/auth/NVIDIAAuthAPIClient.h"
#include "VeltranaPhone/net/HTTPTransport.h"

#include <chrono>
#include <memory>
#include <optional>

namespace veltrana {

// The HTTP client of the NVIDIA account: provider discovery, the device authorisation grant
// (RFC 8628), the refresh-token and client-token grants, the client token and the user's profile.
// It keeps nothing between requests besides what it was built with, so overlapping operations
// (a sign-in's profile request beside a renewal) need no coordination. Used on one thread.
class NVIDIAAuthAPI final : public NVIDIAAuthAPIClient
{
public:
    NVIDIAAuthAPI(GFNAuthConfiguration configuration, std::shared_ptr<HTTPTransport> transport, TimeSource time);

    // What the service expects from its desktop client; set on every request that has none.
    [[nodiscard]] static const QString &desktopUserAgent();

    QCoro::Task<QList<LoginProvider>> discoverProviders(CancellationToken token = {}) override;
    QCoro::Task<AuthTokens> refreshTokens(QString refreshToken, CancellationToken token = {}) override;
    QCoro::Task<ClientTokenGrant> fetchClientToken(QString bearerToken, CancellationToken token = {}) override;
    QCoro::Task<AuthTokens> refreshWithClientToken(QString clientToken, QString subject,
                                                   CancellationToken token = {}) override;
    QCoro::Task<DeviceFlowResponse> startDeviceFlow(std::optional<QString> idpId, CancellationToken token = {}) override;
    QCoro::Task<AuthTokens> pollDeviceFlow(QString deviceCode, qint64 intervalSeconds, qint64 lifetimeSeconds,
                                           CancellationToken token = {}) override;
    QCoro::Task<AuthUser> fetchUserInfo(AuthTokens tokens, CancellationToken token = {}) override;

    // Tokens from a token endpoint reply; JSONDecodeError when it does not decode.
    [[nodiscard]] AuthTokens makeAuthTokens(const QByteArray &body) const;
    // The common request path: adds the desktop User-Agent unless one is set, whole body.
    QCoro::Task<HTTPResult> send(HTTPRequest request, CancellationToken token = {});

private:
    // The reply's Retry-After when its status is one of "try later"; none otherwise.
    [[nodiscard]] std::optional<std::chrono::seconds> retryAfter(const HTTPResult &result) const;
    [[nodiscard]] HTTPRequest loginRequest(const QString &path, const QByteArray &method) const;
    [[nodiscard]] HTTPRequest tokenRequest(QList<std::pair<QString, QString>> fields, bool acceptAny) const;

    GFNAuthConfiguration m_configuration;
    std::shared_ptr<HTTPTransport> m_transport;
    TimeSource m_time;
};

} // namespace veltrana
