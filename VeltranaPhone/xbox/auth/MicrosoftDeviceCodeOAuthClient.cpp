/*
 * Signs in to Microsoft through the OAuth device code flow and renews the tokens it yields.
 * requestDeviceAuthorization returns the codes, their expiry and a polling interval; the caller
 * then repeats pollForToken, one request per call, until it returns a token or throws. refresh
 * later trades a refresh token for new ones. All three build a form post, pass it through send and
 * decode the reply strictly. The client keeps no sign-in state between calls, so codes and tokens
 * are the caller's to hold.
 */
#include "VeltranaPhone/xbox/auth/MicrosoftDeviceCodeOAuthClient.h"

#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/gfn/auth/FormURLEncoding.h"
#include "VeltranaPhone/model/XboxTextRules.h"

namespace veltrana::xbox {

namespace {

using Kind = MicrosoftDeviceCodeOAuthError::Kind;

// The wire records decode strictly: a missing required key or a key of the wrong type makes the
// whole reply undecodable. Optional keys may be absent or null.
struct StrictObject
{
    QJsonObject object;
    // Never set back to true, so a caller can read all its keys first and test once. Until that
    // test the values read may be mere fillers.
    bool ok = true;

    QString text(const char *key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString()) {
            ok = false;
            return {};
        }
        return value.toString();
    }
    // Absent and null both give nullopt and leave ok alone, while a present value of another type
    // spoils the reply: "scope": null passes, "scope": 5 does not.
    std::optional<QString> optionalText(const char *key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isString()) {
            ok = false;
            return std::nullopt;
        }
        return value.toString();
    }
    // Gives 0 on failure, which the callers' check for an expiry below 1 would refuse as well.
    qint64 integer(const char *key)
    {
        const auto value = json::integerValue(object.value(QLatin1String(key)));
        if (!value)
            ok = false;
        return value.value_or(0);
    }
    std::optional<qint64> optionalInteger(const char *key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        const auto number = json::integerValue(value);
        if (!number)
            ok = false;
        return number;
    }
};

// Gives nullopt both for a body that does not parse and for JSON whose top level is something
// else, such as an array.
std::optional<StrictObject> decodeObject(const QByteArray &body)
{
    const auto document = json::tryParseDocument(body);
    if (!document || !document->isObject())
        return std::nullopt;
    return StrictObject{document->object()};
}

bool isSecureURL(const QUrl &url)
{
    return url.isValid() && url.scheme().toLower() == QStringLiteral("https") && !url.host().isEmpty();
}

// StrictMode refuses malformed text that QUrl's default tolerant mode would try to repair. An
// address with the http scheme is refused too.
std::optional<QUrl> secureURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!isSecureURL(url))
        return std::nullopt;
    return url;
}

MicrosoftDeviceCodeOAuthError invalidPayload()
{
    return MicrosoftDeviceCodeOAuthError(Kind::invalidPayload);
}

// The error of a non-2xx reply, or nullopt for a body that is no OAuth error record.
std::optional<QString> oauthErrorValue(const QByteArray &body)
{
    auto decoded = decodeObject(body);
    if (!decoded)
        return std::nullopt;
    const QString error = decoded->text("error");
    if (!decoded->ok)
        return std::nullopt;
    return error;
}

// Has to run before the status code is read, as only an HTTP reply has one.
void requireHTTP(const HTTPResponse &response)
{
    if (!response.isHTTP())
        throw MicrosoftDeviceCodeOAuthError(Kind::invalidResponse);
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// A failed reply of the requests that know no codes of their own: the service's code when the
// body is an OAuth error record, else the status alone.
void requireSuccess(const HTTPResult &result)
{
    requireHTTP(result.response);
    const int status = result.response.statusCode;
    if (isSuccess(status))
        return;
    const auto error = oauthErrorValue(result.body);
    if (!error)
        throw MicrosoftDeviceCodeOAuthError::httpFailure(status);
    throw MicrosoftDeviceCodeOAuthError::server(status, MicrosoftDeviceCodeOAuthClient::normalizedErrorCode(*error));
}

} // namespace

MicrosoftDeviceCodeOAuthClient::MicrosoftDeviceCodeOAuthClient(std::shared_ptr<HTTPTransport> transport, TimeSource time)
    : m_transport(std::move(transport)), m_time(std::move(time))
{
}

// Limits what a server's reply can put into an error: the lower-cased code is kept only if it has
// 1 to 64 scalars and passes isIdentifierText. An empty code or one of 65 scalars becomes
// "unknown_error".
QString MicrosoftDeviceCodeOAuthClient::normalizedErrorCode(const QString &error)
{
    const QString lower = error.toLower();
    // Counts Unicode scalars because QString::size() counts UTF-16 units, where a character
    // outside the basic plane would count as 2.
    qsizetype scalars = 0;
    allScalars(lower, [&](char32_t) {
        ++scalars;
        return true;
    });
    if (scalars < 1 || scalars > 64 || !isIdentifierText(lower))
        return QStringLiteral("unknown_error");
    return lower;
}

// The fields travel in the body and not in the URL, which matters because they include device
// codes and refresh tokens.
HTTPRequest MicrosoftDeviceCodeOAuthClient::formRequest(const QUrl &endpoint,
                                                        const QList<std::pair<QString, QString>> &fields)
{
    HTTPRequest request(endpoint, QByteArrayLiteral("POST"));
    request.timeout = std::chrono::seconds(60);
    request.setHeader(QByteArrayLiteral("Content-Type"),
                      QByteArrayLiteral("application/x-www-form-urlencoded; charset=UTF-8"));
    request.setHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    request.body = formURLEncodedBody(fields);
    return request;
}

// Cancellation is checked on both sides of the transfer, so a reply that arrives after a cancel is
// thrown away. An oversized reply becomes this client's own error; other transport errors pass
// through unchanged.
QCoro::Task<HTTPResult> MicrosoftDeviceCodeOAuthClient::send(HTTPRequest request, CancellationToken token)
{
    token.throwIfCancelled();
    // The local copy keeps the transport alive during the wait even if the client is destroyed.
    const auto transport = m_transport;
    HTTPResult result;
    try {
        result = co_await transport->data(std::move(request), maximumResponseBytes, token);
    } catch (const HTTPTransportError &error) {
        if (error.kind() == HTTPTransportError::Kind::responseTooLarge)
            throw MicrosoftDeviceCodeOAuthError(Kind::responseTooLarge);
        throw;
    }
    token.throwIfCancelled();
    co_return result;
}

// Returns a complete authorization or throws; one bad field makes the whole reply an invalid
// payload.
QCoro::Task<MicrosoftDeviceAuthorization>
MicrosoftDeviceCodeOAuthClient::requestDeviceAuthorization(MicrosoftDeviceCodeOAuthConfiguration configuration,
                                                           CancellationToken token)
{
    HTTPRequest request = formRequest(configuration.deviceAuthorizationEndpoint(),
                                      {{QStringLiteral("client_id"), configuration.clientID()},
                                       {QStringLiteral("scope"), configuration.scopes().join(QLatin1Char(' '))}});
    const HTTPResult result = co_await send(std::move(request), std::move(token));
    requireSuccess(result);

    auto decoded = decodeObject(result.body);
    if (!decoded)
        throw invalidPayload();
    MicrosoftDeviceAuthorization authorization;
    authorization.deviceCode = decoded->text("device_code");
    authorization.userCode = decoded->text("user_code");
    const QString verification = decoded->text("verification_uri");
    const auto verificationComplete = decoded->optionalText("verification_uri_complete");
    const qint64 expiresIn = decoded->integer("expires_in");
    const auto interval = decoded->optionalInteger("interval");
    authorization.message = decoded->optionalText("message");
    // A missing interval is fine, but one that is present must lie in 1 to 3600: 0 and 3601 are
    // both refused.
    if (!decoded->ok || authorization.deviceCode.isEmpty() || authorization.userCode.isEmpty() || expiresIn < 1
        || (interval && (*interval < 1 || *interval > 3600)))
        throw invalidPayload();
    const auto verificationURL = secureURL(verification);
    if (!verificationURL)
        throw invalidPayload();
    authorization.verificationURI = *verificationURL;
    // The complete address may be missing, yet one that is present and not https rejects the reply
    // instead of being dropped.
    if (verificationComplete) {
        const auto completeURL = secureURL(*verificationComplete);
        if (!completeURL)
            throw invalidPayload();
        authorization.verificationURIComplete = *completeURL;
    }
    // The lifetime becomes a point in time, counted from when the reply is decoded. With
    // expires_in 900 and no interval at 12:00:00, the codes expire at 12:15:00 and the caller is
    // to poll every 5 seconds.
    authorization.expiresAt = m_time.now().addSecs(expiresIn);
    authorization.pollingInterval = interval ? static_cast<double>(*interval) : 5.0;
    co_return authorization;
}

// Does no waiting of its own: a pending or slow-down result tells the caller to wait and call
// again. Both arrive as failed HTTP replies, which requireSuccess would turn into exceptions, so
// the status is handled here.
QCoro::Task<MicrosoftTokenPollResult>
MicrosoftDeviceCodeOAuthClient::pollForToken(MicrosoftDeviceCodeOAuthConfiguration configuration, QString deviceCode,
                                             CancellationToken token)
{
    HTTPRequest request =
        formRequest(configuration.tokenEndpoint(),
                    {{QStringLiteral("grant_type"), QStringLiteral("urn:ietf:params:oauth:grant-type:device_code")},
                     {QStringLiteral("client_id"), configuration.clientID()},
                     {QStringLiteral("device_code"), deviceCode}});
    const HTTPResult result = co_await send(std::move(request), std::move(token));
    requireHTTP(result.response);
    const int status = result.response.statusCode;
    if (isSuccess(status))
        co_return parseTokenResponse(result.body, configuration.scopes(), std::nullopt);

    const auto error = oauthErrorValue(result.body);
    if (!error)
        throw MicrosoftDeviceCodeOAuthError::httpFailure(status);
    // The codes are compared exactly as sent; one in another letter case falls through to the
    // server error at the end.
    if (*error == QStringLiteral("authorization_pending"))
        co_return MicrosoftTokenPending{};
    if (*error == QStringLiteral("slow_down"))
        co_return MicrosoftTokenSlowDown{};
    if (*error == QStringLiteral("authorization_declined") || *error == QStringLiteral("access_denied"))
        throw MicrosoftDeviceCodeOAuthError(Kind::authorizationDeclined);
    if (*error == QStringLiteral("expired_token"))
        throw MicrosoftDeviceCodeOAuthError(Kind::authorizationExpired);
    throw MicrosoftDeviceCodeOAuthError::server(status, normalizedErrorCode(*error));
}

QCoro::Task<MicrosoftOAuthToken> MicrosoftDeviceCodeOAuthClient::refresh(MicrosoftDeviceCodeOAuthConfiguration configuration,
                                                                         QString refreshToken, CancellationToken token)
{
    // Refused before a request is built, so a missing token costs no network call.
    if (refreshToken.isEmpty())
        throw MicrosoftDeviceCodeOAuthError::invalidConfiguration(QStringLiteral("Microsoft refresh token is missing."));
    HTTPRequest request = formRequest(configuration.tokenEndpoint(),
                                      {{QStringLiteral("client_id"), configuration.clientID()},
                                       {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                       {QStringLiteral("refresh_token"), refreshToken},
                                       {QStringLiteral("scope"), configuration.scopes().join(QLatin1Char(' '))}});
    const HTTPResult result = co_await send(std::move(request), std::move(token));
    requireSuccess(result);
    // The token just sent is the fallback: when the reply brings no new refresh token, the old one
    // is carried on. Without it the next refresh would have nothing to send.
    co_return parseTokenResponse(result.body, configuration.scopes(), refreshToken);
}

// Shared by polling and refreshing. The scopes and refresh token passed in stand in for those the
// reply leaves out.
MicrosoftOAuthToken MicrosoftDeviceCodeOAuthClient::parseTokenResponse(const QByteArray &body,
                                                                      const QStringList &fallbackScopes,
                                                                      const std::optional<QString> &fallbackRefreshToken) const
{
    auto decoded = decodeObject(body);
    if (!decoded)
        throw invalidPayload();
    MicrosoftOAuthToken token;
    token.accessToken = decoded->text("access_token");
    const auto refreshToken = decoded->optionalText("refresh_token");
    token.idToken = decoded->optionalText("id_token");
    const auto tokenType = decoded->optionalText("token_type");
    const auto scope = decoded->optionalText("scope");
    const qint64 expiresIn = decoded->integer("expires_in");
    // Only the access token and a lifetime of at least 1 second are required; the other fields may
    // be absent but not of the wrong type.
    if (!decoded->ok || token.accessToken.isEmpty() || expiresIn < 1)
        throw invalidPayload();

    if (scope) {
        QString piece;
        allScalars(*scope, [&](char32_t scalar) {
            // Splits at any run of white space. For "a", two spaces and "b", the second space
            // finds piece empty and adds nothing, so the result is a and b.
            if (isWhitespaceOrNewline(scalar) || scalar == U'\t') {
                if (!piece.isEmpty())
                    token.scopes << piece;
                piece.clear();
            } else {
                piece += QString::fromUcs4(&scalar, 1);
            }
            return true;
        });
        // The last scope has no separator after it and would be lost without this step.
        if (!piece.isEmpty())
            token.scopes << piece;
    } else {
        // Used only when the key is absent or null, taking the requested scopes as granted. An
        // empty scope string gives an empty list instead.
        token.scopes = fallbackScopes;
    }
    token.refreshToken = refreshToken ? refreshToken : fallbackRefreshToken;
    token.tokenType = tokenType.value_or(QStringLiteral("Bearer"));
    token.expiresAt = m_time.now().addSecs(expiresIn);
    return token;
}

} // namespace veltrana::xbox
