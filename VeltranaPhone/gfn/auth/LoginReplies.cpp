/*
 * Decodes the JSON replies of service discovery and of the login service into plain records. Each
 * decoder parses the body as an object and then reads its members: a missing required member ends
 * the decoding with an exception, while an absent optional one is left for the caller to deal
 * with. Values are taken over as sent, so lifetimes remain relative numbers and are not turned
 * into dates here.
 */
#include "VeltranaPhone/gfn/auth/LoginReplies.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/model/RecordJson.h"

namespace veltrana::loginreplies {

namespace {

// Only the priority may be missing. The path passed in locates the endpoint within the reply, so
// an error tells which entry is at fault.
Endpoint decodeEndpoint(const QJsonObject &object, const QString &path)
{
    Endpoint endpoint;
    endpoint.idpId = json::requireString(object, u"idpId", path);
    endpoint.loginProviderCode = json::requireString(object, u"loginProviderCode", path);
    endpoint.loginProviderDisplayName = json::requireString(object, u"loginProviderDisplayName", path);
    endpoint.streamingServiceUrl = json::requireString(object, u"streamingServiceUrl", path);
    endpoint.loginProviderPriority = json::optionalInt64(object, u"loginProviderPriority", path);
    return endpoint;
}

} // namespace

ServiceUrlsResponse decodeServiceUrls(const QByteArray &body)
{
    const QJsonObject root = json::parseObject(body, QStringLiteral("ServiceUrlsResponse"));
    ServiceUrlsResponse response;
    response.defaultProvider = json::optionalString(root, u"defaultProvider");
    response.loginPreferredProviders = json::optionalStringList(root, u"loginPreferredProviders", {});
    // A reply without this section is still valid and leaves the service information unset;
    // callers must be ready for a result with no endpoints.
    if (const auto info = json::optionalObject(root, u"gfnServiceInfo")) {
        const QString path = QStringLiteral("gfnServiceInfo");
        GFNServiceInfo serviceInfo;
        serviceInfo.defaultProvider = json::optionalString(*info, u"defaultProvider", path);
        serviceInfo.loginPreferredProviders = json::optionalStringList(*info, u"loginPreferredProviders", path);
        // An absent array leaves the field as constructed, whereas an empty one assigns an empty
        // list.
        if (const auto endpoints = json::optionalArray(*info, u"gfnServiceEndpoints", path)) {
            const QString arrayPath = json::memberPath(path, u"gfnServiceEndpoints");
            QList<Endpoint> list;
            for (qsizetype i = 0; i < endpoints->size(); ++i) {
                const QString elementPath = json::elementPath(arrayPath, i);
                // Needed because toObject() turns any other value into an empty object, and the
                // error would then complain of a missing idpId instead of the wrong type.
                if (!endpoints->at(i).isObject())
                    throw JSONDecodeError(elementPath, QStringLiteral("expected an object"));
                // One malformed endpoint fails the whole reply; entries are not skipped.
                list << decodeEndpoint(endpoints->at(i).toObject(), elementPath);
            }
            serviceInfo.gfnServiceEndpoints = list;
        }
        response.gfnServiceInfo = serviceInfo;
    }
    return response;
}

// All six members are required, the polling interval and the complete address included; no default
// is put in for either.
DeviceFlowResponse decodeDeviceFlow(const QByteArray &body)
{
    const QJsonObject root = json::parseObject(body, QStringLiteral("DeviceFlowResponse"));
    DeviceFlowResponse response;
    response.userCode = json::requireString(root, u"user_code");
    response.deviceCode = json::requireString(root, u"device_code");
    response.verificationUri = json::requireString(root, u"verification_uri");
    response.verificationUriComplete = json::requireString(root, u"verification_uri_complete");
    response.expiresIn = json::requireInt64(root, u"expires_in");
    response.interval = json::requireInt64(root, u"interval");
    return response;
}

// Only the error code is required, since the description is optional in OAuth error replies. A
// body without the code throws, so the caller learns that it was not such a reply.
DeviceFlowErrorResponse decodeDeviceFlowError(const QByteArray &body)
{
    const QJsonObject root = json::parseObject(body, QStringLiteral("DeviceFlowErrorResponse"));
    return DeviceFlowErrorResponse{json::requireString(root, u"error"), json::optionalString(root, u"error_description")};
}

// Only the access token is certain to be there. A reply may carry no new refresh token and no
// lifetime, so a caller that renews a session has to decide what to keep from the old one.
TokenResponse decodeToken(const QByteArray &body)
{
    const QJsonObject root = json::parseObject(body, QStringLiteral("TokenResponse"));
    TokenResponse response;
    response.accessToken = json::requireString(root, u"access_token");
    response.refreshToken = json::optionalString(root, u"refresh_token");
    response.idToken = json::optionalString(root, u"id_token");
    response.expiresIn = json::optionalInt64(root, u"expires_in");
    response.clientToken = json::optionalString(root, u"client_token");
    response.clientTokenExpiresIn = json::optionalInt64(root, u"client_token_expires_in");
    return response;
}

ClientTokenResponse decodeClientToken(const QByteArray &body)
{
    const QJsonObject root = json::parseObject(body, QStringLiteral("ClientTokenResponse"));
    // The lifetime is optional here as well; without it the caller gets a token whose expiry is
    // unknown.
    return ClientTokenResponse{json::requireString(root, u"client_token"), json::optionalInt64(root, u"expires_in")};
}

// The subject identifies the account and is required; name and email may be missing, so anything
// shown to the user needs a fallback.
UserinfoResponse decodeUserinfo(const QByteArray &body)
{
    const QJsonObject root = json::parseObject(body, QStringLiteral("UserinfoResponse"));
    return UserinfoResponse{json::requireString(root, u"sub"), json::optionalString(root, u"preferred_username"),
                            json::optionalString(root, u"email")};
}

} // namespace veltrana::loginreplies
