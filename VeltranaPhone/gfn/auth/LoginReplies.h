#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The replies of the NVIDIA login service and of the GFN service-URL discovery, decoded from the
// wire and seen by the login client only. Unknown keys are ignored; a missing required key or a
// wrong type throws JSONDecodeError for the whole reply.
namespace veltrana::loginreplies {

struct Endpoint
{
    QString idpId;
    QString loginProviderCode;
    QString loginProviderDisplayName;
    QString streamingServiceUrl;
    std::optional<qint64> loginProviderPriority;
};

struct GFNServiceInfo
{
    std::optional<QList<Endpoint>> gfnServiceEndpoints;
    std::optional<QString> defaultProvider;
    std::optional<QStringList> loginPreferredProviders;
};

struct ServiceUrlsResponse
{
    std::optional<GFNServiceInfo> gfnServiceInfo;
    std::optional<QString> defaultProvider;
    std::optional<QStringList> loginPreferredProviders;
};

struct DeviceFlowResponse
{
    QString userCode;
    QString deviceCode;
    QString verificationUri;
    QString verificationUriComplete;
    qint64 expiresIn = 0;
    qint64 interval = 0;
};

struct DeviceFlowErrorResponse
{
    QString error;
    std::optional<QString> errorDescription;
};

struct TokenResponse
{
    QString accessToken;
    std::optional<QString> refreshToken;
    std::optional<QString> idToken;
    std::optional<qint64> expiresIn;
    std::optional<QString> clientToken;
    std::optional<qint64> clientTokenExpiresIn;
};

struct ClientTokenResponse
{
    QString clientToken;
    std::optional<qint64> expiresIn;
};

struct UserinfoResponse
{
    QString sub;
    std::optional<QString> preferredUsername;
    std::optional<QString> email;
};

[[nodiscard]] ServiceUrlsResponse decodeServiceUrls(const QByteArray &body);
[[nodiscard]] DeviceFlowResponse decodeDeviceFlow(const QByteArray &body);
[[nodiscard]] DeviceFlowErrorResponse decodeDeviceFlowError(const QByteArray &body);
[[nodiscard]] TokenResponse decodeToken(const QByteArray &body);
[[nodiscard]] ClientTokenResponse decodeClientToken(const QByteArray &body);
[[nodiscard]] UserinfoResponse decodeUserinfo(const QByteArray &body);

} // namespace veltrana::loginreplies
