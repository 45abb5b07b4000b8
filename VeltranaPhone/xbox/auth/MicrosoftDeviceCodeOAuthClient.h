#pragma once

#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/net/HTTPTransport.h"
#include "VeltranaPhone/xbox/auth/MicrosoftOAuthRecords.h"

#include <memory>

namespace veltrana::xbox {

// What the account manager needs of a Microsoft OAuth client; tests inject their own.
class XboxOAuthClient
{
public:
    virtual ~XboxOAuthClient() = default;

    virtual QCoro::Task<MicrosoftDeviceAuthorization>
    requestDeviceAuthorization(MicrosoftDeviceCodeOAuthConfiguration configuration, CancellationToken token = {}) = 0;
    virtual QCoro::Task<MicrosoftOAuthToken> refresh(MicrosoftDeviceCodeOAuthConfiguration configuration,
                                                     QString refreshToken, CancellationToken token = {}) = 0;
    virtual QCoro::Task<MicrosoftTokenPollResult> pollForToken(MicrosoftDeviceCodeOAuthConfiguration configuration,
                                                               QString deviceCode, CancellationToken token = {}) = 0;
};

// The device authorisation grant (RFC 8628) against the Microsoft identity platform: the device
// code request, one token poll, and the refresh-token grant. Keeps nothing between calls, so
// calls are independent; the poll loop with its waits belongs to whoever runs a sign-in.
class MicrosoftDeviceCodeOAuthClient final : public XboxOAuthClient
{
public:
    static constexpr qint64 maximumResponseBytes = 262144;

    MicrosoftDeviceCodeOAuthClient(std::shared_ptr<HTTPTransport> transport, TimeSource time);

    QCoro::Task<MicrosoftDeviceAuthorization>
    requestDeviceAuthorization(MicrosoftDeviceCodeOAuthConfiguration configuration, CancellationToken token = {}) override;
    QCoro::Task<MicrosoftOAuthToken> refresh(MicrosoftDeviceCodeOAuthConfiguration configuration, QString refreshToken,
                                             CancellationToken token = {}) override;
    QCoro::Task<MicrosoftTokenPollResult> pollForToken(MicrosoftDeviceCodeOAuthConfiguration configuration,
                                                       QString deviceCode, CancellationToken token = {}) override;

    // A token reply's body; MicrosoftDeviceCodeOAuthError(invalidPayload) when it does not decode.
    [[nodiscard]] MicrosoftOAuthToken parseTokenResponse(const QByteArray &body, const QStringList &fallbackScopes,
                                                         const std::optional<QString> &fallbackRefreshToken) const;
    QCoro::Task<HTTPResult> send(HTTPRequest request, CancellationToken token);

    // The OAuth "error" value as a code safe to show and log: lower case, 1 to 64 identifier
    // characters, else "unknown_error".
    [[nodiscard]] static QString normalizedErrorCode(const QString &error);

private:
    [[nodiscard]] static HTTPRequest formRequest(const QUrl &endpoint, const QList<std::pair<QString, QString>> &fields);

    std::shared_ptr<HTTPTransport> m_transport;
    TimeSource m_time;
};

} // namespace veltrana::xbox
