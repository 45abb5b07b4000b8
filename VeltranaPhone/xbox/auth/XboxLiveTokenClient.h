#pragma once

#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/net/HTTPTransport.h"
#include "VeltranaPhone/xbox/auth/XboxLiveAuthorization.h"

#include <memory>

namespace veltrana::xbox {

struct ParsedXboxTokenResponse
{
    QString token;
    QString userHash;
    QDateTime expiresAt;
    std::optional<QString> gamertag;
};

// Exchanges a Microsoft access token for an Xbox Live user token, and a user token for the XSTS
// credential of one relying party. A plain value: concurrent requests share only the transport.
class XboxLiveTokenClient
{
public:
    static constexpr qint64 maximumResponseBytes = 262144;

    XboxLiveTokenClient(XboxLiveAuthorizationConfiguration configuration, std::shared_ptr<HTTPTransport> transport,
                        NowFunction now);

    [[nodiscard]] const XboxLiveAuthorizationConfiguration &configuration() const { return m_configuration; }

    QCoro::Task<XboxUserToken> userToken(QString microsoftAccessToken, CancellationToken token = {}) const;
    QCoro::Task<XboxXSTSCredential> xstsCredential(XboxUserToken userToken, XboxLiveRelyingParty relyingParty,
                                                   CancellationToken token = {}) const;

    // Both services' reply; XboxLiveAuthorizationError(invalidPayload) for anything else.
    [[nodiscard]] ParsedXboxTokenResponse parseTokenResponse(const QByteArray &body) const;
    // "XErr" of an error body, as a number or as decimal text.
    [[nodiscard]] static std::optional<quint64> xboxErrorCode(const QByteArray &body);
    // RFC 3339 date-time, with or without fractional seconds (the services send seven digits).
    [[nodiscard]] static std::optional<QDateTime> parseInternetDateTime(const QString &text);

private:
    QCoro::Task<HTTPResult> post(QUrl endpoint, QByteArray body, CancellationToken token) const;

    XboxLiveAuthorizationConfiguration m_configuration;
    std::shared_ptr<HTTPTransport> m_transport;
    NowFunction m_now;
};

} // namespace veltrana::xbox
