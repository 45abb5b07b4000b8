/*
 * Builds the HTTP requests of the account operations, sends them through send(), and turns each
 * reply into providers, tokens, a user or a thrown error. Requests to the login service start from
 * loginRequest(), and successful token grants end in makeAuthTokens(), which turns relative
 * lifetimes into absolute times. The statuses 408, 425, 429 and 503 mean "try later", the other
 * 4xx are refusals, and this split decides whether a second client ID is tried and what the error
 * carries. A device sign-in calls startDeviceFlow() first, then pollDeviceFlow() with the device
 * code, interval and lifetime it returned.
 */
#include "VeltranaPhone/gfn/auth/NVIDIAAuthAPI.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/auth/AuthError.h"
#include "VeltranaPhone/gfn/auth/FormURLEncoding.h"
#include "VeltranaPhone/gfn/auth/ProviderOrder.h"
#include "VeltranaPhone/gfn/auth/StableDeviceId.h"
#include "VeltranaPhone/gfn/auth/TokenClaims.h"
#include "VeltranaPhone/net/LoggableBodyDescription.h"

namespace veltrana {

namespace {

const QByteArray formContentType = QByteArrayLiteral("application/x-www-form-urlencoded; charset=UTF-8");
const QByteArray acceptAnything = QByteArrayLiteral("application/json, text/plain, */*");
const QString deviceScope = QStringLiteral("openid consent email tk_client age");
// One day, assumed when a reply gives no lifetime for the access token or for a fetched client
// token. A client token inside a token reply gets no such default; its expiry stays unset.
constexpr qint64 defaultLifetimeSeconds = 86400;
// RFC 8628 requires the polling interval to grow by this much on each slow_down answer.
constexpr qint64 slowDownStepSeconds = 5;

// The status the error texts show: the reply's, or the stand-in for a reply that was not HTTP.
int statusOr(const HTTPResponse &response, int notHTTP)
{
    // Callers pass 0 or -1 for a reply that was not HTTP. Neither is a 2xx, a 4xx or a try-later
    // status, so such a reply counts as a failure but never as a refusal.
    return response.isHTTP() ? response.statusCode : notHTTP;
}

QString statusMessage(int status, const QByteArray &body)
{
    // The body goes through loggableBodyDescription() and is not appended raw, because this text
    // travels inside exceptions.
    return QStringLiteral("HTTP ") + QString::number(status) + QStringLiteral(": ") + loggableBodyDescription(body);
}

bool isClientError(int status)
{
    return status >= 400 && status <= 499;
}

// The service's "not now": a request time-out, too early, a rate limit, unavailable. It says
// nothing of the credential, so it is no refusal, and asking again with the other client ID
// would only add to the load the service is shedding.
bool isTryLater(int status)
{
    return status == 408 || status == 425 || status == 429 || status == 503;
}

// A 4xx that is the login service's verdict on the credential or the client ID.
bool isRefusal(int status)
{
    // 400 and 401 are refusals. 429 is a 4xx but not a refusal, and 500 is neither a refusal nor a
    // try-later.
    return isClientError(status) && !isTryLater(status);
}

} // namespace

NVIDIAAuthAPI::NVIDIAAuthAPI(GFNAuthConfiguration configuration, std::shared_ptr<HTTPTransport> transport,
                             TimeSource time)
    : m_configuration(std::move(configuration)), m_transport(std::move(transport)), m_time(std::move(time))
{
}

const QString &NVIDIAAuthAPI::desktopUserAgent()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QString agent =
        QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                       "Chrome/128.0.0.0 Safari/537.36 NVIDIACEFClient/HEAD/debb5919f6 GFN-PC/")
        + QStringLiteral("2.0.86.124");
    return agent;
}

QCoro::Task<HTTPResult> NVIDIAAuthAPI::send(HTTPRequest request, CancellationToken token)
{
    // An empty User-Agent counts as a missing one, so a caller cannot send a blank header by
    // setting it to nothing.
    if (request.header(QByteArrayLiteral("User-Agent")).isEmpty())
        request.setHeader(QByteArrayLiteral("User-Agent"), desktopUserAgent().toUtf8());
    co_return co_await m_transport->data(std::move(request), std::move(token));
}

std::optional<std::chrono::seconds> NVIDIAAuthAPI::retryAfter(const HTTPResult &result) const
{
    // Other statuses yield none even when the reply has a Retry-After header, so a 500 never
    // carries a wait.
    if (!isTryLater(statusOr(result.response, 0)))
        return std::nullopt;
    // Retry-After may hold seconds or an HTTP date, and a date becomes a wait only when measured
    // against the present time.
    return parseRetryAfter(QString::fromLatin1(result.response.header(QByteArrayLiteral("Retry-After"))), m_time.now());
}

HTTPRequest NVIDIAAuthAPI::loginRequest(const QString &path, const QByteArray &method) const
{
    // Works on a copy, so the configured base stays as it was. The paths passed in begin with a
    // slash, hence the chop: a base path of "/v1/" with "/token" gives "/v1/token", not
    // "/v1//token", and an empty base path gives "/token".
    QUrl url = m_configuration.loginServiceBaseURL;
    QString base = url.path();
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + path);
    HTTPRequest request(url, method);
    request.timeout = std::chrono::seconds(60);
    return request;
}

HTTPRequest NVIDIAAuthAPI::tokenRequest(QList<std::pair<QString, QString>> fields, bool acceptAny) const
{
    HTTPRequest request = loginRequest(QStringLiteral("/token"), QByteArrayLiteral("POST"));
    request.setHeader(QByteArrayLiteral("Content-Type"), formContentType);
    request.setHeader(QByteArrayLiteral("Origin"), m_configuration.loginOrigin.toUtf8());
    if (acceptAny)
        request.setHeader(QByteArrayLiteral("Accept"), acceptAnything);
    // The secret must join the fields before the body is encoded below. The list is taken by
    // value, so the append does not reach the caller's copy.
    if (m_configuration.clientSecret)
        fields.append({QStringLiteral("client_secret"), *m_configuration.clientSecret});
    request.body = formURLEncodedBody(fields);
    return request;
}

AuthTokens NVIDIAAuthAPI::makeAuthTokens(const QByteArray &body) const
{
    const loginreplies::TokenResponse reply = loginreplies::decodeToken(body);
    AuthTokens tokens;
    tokens.accessToken = reply.accessToken;
    tokens.refreshToken = reply.refreshToken;
    tokens.idToken = reply.idToken;
    // Lifetimes count from the moment of decoding: 3600 decoded at 10:00 gives 11:00. The two
    // expiry times come from separate clock readings and may differ slightly from each other even
    // for equal lifetimes.
    tokens.expiresAt = m_time.now().addSecs(reply.expiresIn.value_or(defaultLifetimeSeconds));
    tokens.clientToken = reply.clientToken;
    if (reply.clientTokenExpiresIn)
        tokens.clientTokenExpiresAt = m_time.now().addSecs(*reply.clientTokenExpiresIn);
    return tokens;
}

QCoro::Task<QList<LoginProvider>> NVIDIAAuthAPI::discoverProviders(CancellationToken token)
{
    HTTPRequest request(m_configuration.serviceDiscoveryURL);
    request.timeout = std::chrono::seconds(60);
    request.setHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    const HTTPResult result = co_await send(std::move(request), std::move(token));
    const int status = statusOr(result.response, -1);
    // Any 2xx is accepted here and in fetchUserInfo(), while the token and device requests accept
    // 200 alone. A reply that was not HTTP shows as status -1 in the error.
    if (status < 200 || status > 299)
        throw AuthError::requestFailed(QStringLiteral("Provider discovery"), status, loggableBodyDescription(result.body));
    co_return orderedLoginProviders(loginreplies::decodeServiceUrls(result.body), m_configuration.partnerDisplayName);
}

QCoro::Task<DeviceFlowResponse> NVIDIAAuthAPI::startDeviceFlow(std::optional<QString> idpId, CancellationToken token)
{
    HTTPRequest request = loginRequest(QStringLiteral("/device/authorize"), QByteArrayLiteral("POST"));
    request.setHeader(QByteArrayLiteral("Content-Type"), formContentType);
    request.setHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    // The device_id is a fresh UUID for each call, not the stored one that stableDeviceId() keeps.
    QList<FormField> fields{
        {QStringLiteral("client_id"), m_configuration.primaryClientID},
        {QStringLiteral("scope"), deviceScope},
        {QStringLiteral("device_id"), uppercaseUUIDText(m_time.uuid())},
        {QStringLiteral("display_name"), m_configuration.deviceDisplayName},
    };
    // Without a provider the field is left out altogether, not sent empty.
    if (idpId)
        fields.append({QStringLiteral("idp_id"), *idpId});
    request.body = formURLEncodedBody(fields);
    const HTTPResult result = co_await send(std::move(request), std::move(token));
    const int status = statusOr(result.response, -1);
    if (status != 200)
        throw AuthError::deviceFlowFailed(statusMessage(status, result.body));
    co_return loginreplies::decodeDeviceFlow(result.body);
}

QCoro::Task<AuthTokens> NVIDIAAuthAPI::pollDeviceFlow(QString deviceCode, qint64 intervalSeconds,
                                                      qint64 lifetimeSeconds, CancellationToken token)
{
    // Fixed once, before the first wait, so later slow_down answers lengthen the pauses but never
    // the total lifetime.
    const QDateTime deadline = m_time.now().addSecs(lifetimeSeconds);
    qint64 waitSeconds = intervalSeconds;
    bool checkDeadline = true;
    while (true) {
        // A slow_down has just checked the deadline itself; only a pending answer re-checks it.
        if (checkDeadline && !(m_time.now() < deadline))
            throw AuthError::deviceFlowExpired();
        checkDeadline = true;
        // The token is tested on both sides of the sleep: before it, so no wait begins after a
        // cancellation, and after it, so no request goes out if cancellation came during the wait.
        // The sleep comes before the request, so the first poll happens one interval after the
        // call.
        token.throwIfCancelled();
        co_await m_time.sleep(std::chrono::seconds(waitSeconds), token);
        token.throwIfCancelled();

        // Fields and request are built anew in each round, because the secret is appended to the
        // one and the other is moved into send(). A list kept across rounds would gain another
        // client_secret every time.
        QList<FormField> fields{
            {QStringLiteral("grant_type"), QStringLiteral("urn:ietf:params:oauth:grant-type:device_code")},
            {QStringLiteral("device_code"), deviceCode},
            {QStringLiteral("client_id"), m_configuration.primaryClientID},
        };
        HTTPRequest request = loginRequest(QStringLiteral("/token"), QByteArrayLiteral("POST"));
        request.setHeader(QByteArrayLiteral("Content-Type"), formContentType);
        request.setHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
        if (m_configuration.clientSecret)
            fields.append({QStringLiteral("client_secret"), *m_configuration.clientSecret});
        request.body = formURLEncodedBody(fields);
        // The token is copied here, not moved, since the next round needs it again.
        const HTTPResult result = co_await send(std::move(request), token);
        const int status = statusOr(result.response, 0);
        if (status == 200)
            co_return makeAuthTokens(result.body);

        // Waiting answers are not 200 either, so from here the error code in the body decides, not
        // the status. A body that does not decode, such as a gateway's HTML page, ends the polling
        // with the status text.
        loginreplies::DeviceFlowErrorResponse reply;
        try {
            reply = loginreplies::decodeDeviceFlowError(result.body);
        } catch (const JSONDecodeError &) {
            throw AuthError::deviceFlowFailed(statusMessage(status, result.body));
        }
        // Goes round with the same interval, and the loop head checks the deadline before the next
        // wait.
        if (reply.error == QStringLiteral("authorization_pending"))
            continue;
        if (reply.error == QStringLiteral("slow_down")) {
            if (!(m_time.now() < deadline))
                throw AuthError::deviceFlowExpired();
            // The longer wait lasts for the rest of the polling: an interval of 5 becomes 10 after
            // one slow_down and 15 after a second.
            waitSeconds += slowDownStepSeconds;
            checkDeadline = false;
            continue;
        }
        if (reply.error == QStringLiteral("expired_token"))
            throw AuthError::deviceFlowExpired();
        if (reply.error == QStringLiteral("access_denied"))
            throw AuthError::deviceFlowDenied();
        // Any other code ends the polling. The service's description is preferred, and the bare
        // code is the text when there is none.
        throw AuthError::deviceFlowFailed(reply.errorDescription.value_or(reply.error));
    }
}

QCoro::Task<AuthTokens> NVIDIAAuthAPI::refreshTokens(QString refreshToken, CancellationToken token)
{
    // The primary ID goes first because the device sign-in uses it for its grants. Only a refusal
    // moves on to the secondary: 400 then 200 returns the second reply's tokens, while 429 on the
    // first throws at once and the second is not asked.
    const QStringList clientIDs{m_configuration.primaryClientID, m_configuration.secondaryClientID};
    for (qsizetype i = 0; i < clientIDs.size(); ++i) {
        const QString &clientID = clientIDs.at(i);
        HTTPRequest request = tokenRequest({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                            {QStringLiteral("refresh_token"), refreshToken},
                                            {QStringLiteral("client_id"), clientID}},
                                           false);
        const HTTPResult result = co_await send(std::move(request), token);
        const int status = statusOr(result.response, 0);
        // Only the first eight characters of the client ID are logged, and the refresh token is
        // left out.
        qCDebug(lcAuth).noquote() << QStringLiteral("[Auth] refreshTokens with clientID=%1… → HTTP %2")
                                         .arg(clientID.left(8))
                                         .arg(status);
        if (status == 200)
            co_return makeAuthTokens(result.body);
        // Not marked as a rejection, since a 500, a 503 or a non-HTTP reply says nothing about the
        // refresh token itself.
        if (!isRefusal(status))
            throw AuthError::tokenRefreshFailed(statusMessage(status, result.body)).withRetryAfter(retryAfter(result));
    }
    // Reached only when both IDs were refused, so this is the one failure here marked as a
    // rejection of the token.
    throw AuthError::tokenRefreshFailed(QStringLiteral("Refresh token rejected by all known client IDs."))
        .asRejection(true);
}

QCoro::Task<ClientTokenGrant> NVIDIAAuthAPI::fetchClientToken(QString bearerToken, CancellationToken token)
{
    HTTPRequest request = loginRequest(QStringLiteral("/client_token"), QByteArrayLiteral("GET"));
    request.setHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + bearerToken.toUtf8());
    request.setHeader(QByteArrayLiteral("Origin"), m_configuration.loginOrigin.toUtf8());
    request.setHeader(QByteArrayLiteral("Accept"), acceptAnything);
    const HTTPResult result = co_await send(std::move(request), std::move(token));
    const int status = statusOr(result.response, 0);
    // The marks tell the caller what to do next: 401 is a rejection with no wait, 503 is no
    // rejection but may carry a wait, and 500 has neither.
    if (status != 200)
        throw AuthError::clientTokenFailed(statusMessage(status, result.body))
            .asRejection(isRefusal(status))
            .withRetryAfter(retryAfter(result));
    const loginreplies::ClientTokenResponse reply = loginreplies::decodeClientToken(result.body);
    co_return ClientTokenGrant{reply.clientToken, m_time.now().addSecs(reply.expiresIn.value_or(defaultLifetimeSeconds))};
}

QCoro::Task<AuthTokens> NVIDIAAuthAPI::refreshWithClientToken(QString clientToken, QString subject,
                                                              CancellationToken token)
{
    // The reverse order of refreshTokens(): the secondary ID is asked first.
    const QStringList clientIDs{m_configuration.secondaryClientID, m_configuration.primaryClientID};
    AuthError pending = AuthError::clientTokenFailed(QStringLiteral("No client IDs tried"));
    for (qsizetype i = 0; i < clientIDs.size(); ++i) {
        HTTPRequest request = tokenRequest(
            {{QStringLiteral("grant_type"), QStringLiteral("urn:ietf:params:oauth:grant-type:client_token")},
             {QStringLiteral("client_token"), clientToken},
             {QStringLiteral("client_id"), clientIDs.at(i)},
             {QStringLiteral("sub"), subject}},
            true);
        const HTTPResult result = co_await send(std::move(request), token);
        const int status = statusOr(result.response, 0);
        if (status == 200)
            co_return makeAuthTokens(result.body);
        // Overwritten in each round, so after two refusals the caller sees the status and body of
        // the last ID tried, not a general text as in refreshTokens().
        pending = AuthError::clientTokenFailed(statusMessage(status, result.body))
                      .asRejection(isRefusal(status))
                      .withRetryAfter(retryAfter(result));
        // A try-later or server failure ends the loop at once; a refusal does so only on the last
        // ID.
        if (!isRefusal(status) || i + 1 == clientIDs.size())
            throw pending;
    }
    throw pending;
}

QCoro::Task<AuthUser> NVIDIAAuthAPI::fetchUserInfo(AuthTokens tokens, CancellationToken token)
{
    // When the service token is a JWT with a subject, its claims give the user and no request is
    // made. The profile endpoint is the fallback for tokens that do not decode.
    if (auto user = decodeUserFromJWT(tokens.serviceToken()))
        co_return *user;
    HTTPRequest request = loginRequest(QStringLiteral("/userinfo"), QByteArrayLiteral("GET"));
    request.setHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + tokens.accessToken.toUtf8());
    request.setHeader(QByteArrayLiteral("Origin"), m_configuration.loginOrigin.toUtf8());
    const HTTPResult result = co_await send(std::move(request), std::move(token));
    const int status = statusOr(result.response, -1);
    if (status < 200 || status > 299)
        throw AuthError::requestFailed(QStringLiteral("User info"), status, loggableBodyDescription(result.body));
    const loginreplies::UserinfoResponse reply = loginreplies::decodeUserinfo(result.body);
    AuthUser user;
    user.userId = reply.sub;
    user.displayName = displayNameFromClaims(reply.preferredUsername, reply.email);
    user.email = reply.email;
    // The decoded profile reply has no tier, so this uses the same default as a JWT without a tier
    // claim. The avatar is likewise not filled in on this path.
    user.membershipTier = QStringLiteral("FREE");
    co_return user;
}

} // namespace veltrana
