/*
 * Builds the HTTPS requests that start, poll and remove a store link, and turns each reply into a
 * checked value or a StoreConnectionError. The three calls share one path: buildRequest checks the
 * address, send maps transport failures to error kinds, and validate maps the status code. Polling
 * looks into a 400 reply before validate sees it, because the device grant reports its progress
 * there. The store list is passed on from the library client.
 */
#include "VeltranaPhone/gfn/library/GFNStoreConnectionClient.h"

#include "VeltranaPhone/core/DecimalNumberText.h"
#include "VeltranaPhone/core/Json.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <cmath>
#include <cstdlib>

namespace veltrana {

namespace {

using Kind = StoreConnectionError::Kind;

// These limits count UTF-8 bytes, not QString units: a euro sign is one unit but three bytes.
constexpr qsizetype maximumDeviceCodeBytes = 4096;
constexpr qsizetype maximumUserCodeBytes = 128;
constexpr qsizetype maximumStoreCodeBytes = 128;
constexpr qsizetype maximumVerificationURLBytes = 8192;

QByteArray jsonBody(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The whole text as a number, whatever the user's locale: no white space around it, nothing after it.
std::optional<double> strictDouble(const QByteArray &text)
{
    // The view borrows the bytes of text without a copy, so it must not be kept beyond this call.
    return parseDecimalNumber(std::string_view(text.constData(), std::size_t(text.size())));
}

// Letters, marks and digits of any script stay; everything else is %XX of its UTF-8 bytes.
QString encodePathSegment(const QString &code)
{
    QString encoded;
    // Walks code points instead of QChars, so a character stored as a surrogate pair is encoded as
    // a whole: U+1F600 becomes %F0%9F%98%80.
    for (const char32_t codePoint : code.toUcs4()) {
        const QString character = QString::fromUcs4(&codePoint, 1);
        if (QChar::isLetterOrNumber(codePoint) || QChar::isMark(codePoint)) {
            encoded += character;
            continue;
        }
        // A slash in a code becomes %2F and so cannot add a path segment. Each byte gets two
        // digits, 0x0A giving %0A, and the unsigned cast keeps bytes above 0x7F from going
        // negative.
        for (const char byte : character.toUtf8())
            encoded += QStringLiteral("%%1").arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0')).toUpper();
    }
    return encoded;
}

// Tests the canonical form for emptiness but leaves the text alone, so device and user codes are
// returned as the service sent them.
bool blank(const QString &text)
{
    return canonicalStoreCode(text).isEmpty();
}

} // namespace

GFNStoreConnectionClient::GFNStoreConnectionClient(std::shared_ptr<HTTPTransport> transport,
                                                   StoreConnectionContract contract,
                                                   std::shared_ptr<GFNLibrarySyncClient> libraryClient)
    : m_transport(std::move(transport)), m_contract(std::move(contract)), m_libraryClient(std::move(libraryClient))
{
}

QString GFNStoreConnectionClient::normalizedStoreCode(const QString &code)
{
    const QString normalized = canonicalStoreCode(code);
    // The limit is measured on the canonical form, since that is what gets sent.
    if (normalized.isEmpty() || normalized.toUtf8().size() > maximumStoreCodeBytes)
        throw StoreConnectionError(Kind::schema);
    return normalized;
}

HTTPRequest GFNStoreConnectionClient::buildRequest(const QString &path, const QByteArray &method, const QByteArray &body,
                                                   const std::optional<QString> &accessToken) const
{
    // Resolved as a relative reference, so the base path has to end in a slash to be kept: /api/
    // with v1/token gives /api/v1/token, while /api gives /v1/token.
    const QUrl relative(path, QUrl::StrictMode);
    const QUrl url = m_contract.alsBaseURL.resolved(relative);
    if (!relative.isValid() || !url.isValid() || url.isRelative())
        throw StoreConnectionError(Kind::schema);
    // The token and the device code go to this address: https to a named host, no credentials.
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty() || !url.userName().isEmpty()
        || !url.password().isEmpty())
        throw StoreConnectionError(Kind::schema);
    HTTPRequest request(url, method);
    request.timeout = std::chrono::seconds(15);
    request.body = body;
    request.setHeader("Accept", "application/json");
    request.setHeader("Content-Type", "application/json");
    // Polling passes no access token, as the device code in the body identifies the attempt; the
    // header is then left out.
    if (accessToken)
        request.setHeader("Authorization", "Bearer " + accessToken->toUtf8());
    return request;
}

// Sends one request and maps what the transport throws. With ambiguous set, a lost connection is
// reported as networkAmbiguous, because the service may have acted before the reply was lost;
// starting and unlinking set it, polling does not. The status code is left for the caller to
// judge.
QCoro::Task<HTTPResult> GFNStoreConnectionClient::send(HTTPRequest request, bool ambiguous, CancellationToken token)
{
    HTTPResult result;
    try {
        result = co_await m_transport->data(std::move(request), maximumReplyBytes, token);
    } catch (const CancellationError &) {
        // Cancellation needs its own handler, or the catch-all below would report it as a network
        // failure.
        throw CancellationError();
    } catch (const NetworkError &error) {
        // Qt reports an aborted reply as a network error with this code, so it is turned back into
        // a cancellation.
        if (error.code() == QNetworkReply::OperationCanceledError)
            throw CancellationError();
        throw StoreConnectionError(ambiguous ? Kind::networkAmbiguous : Kind::network);
    } catch (const HTTPTransportError &) {
        throw StoreConnectionError(Kind::schema);
    } catch (const StoreConnectionError &) {
        throw;
    } catch (...) {
        throw StoreConnectionError(ambiguous ? Kind::networkAmbiguous : Kind::network);
    }
    if (!result.response.isHTTP())
        throw StoreConnectionError(Kind::schema);
    co_return result;
}

// Returns for 2xx and throws for the rest. 404, 405 and 410 count as a schema error, like a reply
// of the wrong shape; a 503 ends up as httpStatus(503).
void GFNStoreConnectionClient::validate(const HTTPResponse &response)
{
    const int status = response.statusCode;
    if (status >= 200 && status < 300)
        return;
    if (status == 401)
        throw StoreConnectionError(Kind::unauthorized);
    if (status == 403)
        throw StoreConnectionError(Kind::forbidden);
    if (status == 404 || status == 405 || status == 410)
        throw StoreConnectionError(Kind::schema);
    if (status == 429) {
        // Just the seconds form of Retry-After is used: 120 is passed on, while a negative number
        // or an HTTP date leaves the wait time empty for the caller to choose.
        const auto seconds = strictDouble(response.header("Retry-After"));
        throw StoreConnectionError::rateLimited(seconds && std::isfinite(*seconds) && *seconds >= 0 ? seconds
                                                                                                     : std::nullopt);
    }
    throw StoreConnectionError::httpStatus(status);
}

std::optional<QUrl> GFNStoreConnectionClient::validatedVerificationURL(const QString &text) const
{
    if (text.toUtf8().size() > maximumVerificationURLBytes)
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    if (url.scheme().toLower() != QLatin1String("https"))
        return std::nullopt;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return std::nullopt;
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasFragment())
        return std::nullopt;
    // QUrl gives -1 when the text names no port, which for https means 443.
    if (url.port() != -1 && url.port() != 443)
        return std::nullopt;
    // The dot put before the domain makes the suffix match whole labels: with a.test allowed,
    // x.a.test passes and xa.test does not. An empty list refuses every host.
    const bool allowed = std::any_of(m_contract.allowedVerificationDomains.begin(),
                                     m_contract.allowedVerificationDomains.end(), [&host](const QString &domain) {
                                         const QString d = domain.toLower();
                                         return host == d || host.endsWith(QLatin1Char('.') + d);
                                     });
    if (!allowed)
        return std::nullopt;
    static const QStringList secretNames = {QStringLiteral("access_token"), QStringLiteral("id_token"),
                                            QStringLiteral("refresh_token"), QStringLiteral("device_code"),
                                            QStringLiteral("authorization")};
    const QUrlQuery query(url);
    // Names are compared decoded and in lower case, so access%5Ftoken is caught too. Values are
    // not examined here; startLinking searches the complete page's text for the credentials
    // themselves.
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (secretNames.contains(name.toLower()))
            return std::nullopt;
    }
    return url;
}

QCoro::Task<StoreDeviceAuthorization> GFNStoreConnectionClient::startLinking(QString storeCode, QString accessToken,
                                                                            CancellationToken token)
{
    const QString code = normalizedStoreCode(storeCode);
    HTTPRequest request = buildRequest(
        QStringLiteral("v1/login_url"), "POST",
        jsonBody({{QStringLiteral("platform"), code}, {QStringLiteral("client_id"), m_contract.clientId}}), accessToken);
    const HTTPResult result = co_await send(std::move(request), true, token);
    validate(result.response);

    QString deviceCode, userCode, complete;
    std::optional<QString> verification;
    double expiresIn = 0, interval = 0;
    try {
        const QJsonObject payload = json::parseObject(result.body, QStringLiteral("authorization"));
        deviceCode = json::requireString(payload, u"device_code");
        userCode = json::requireString(payload, u"user_code");
        verification = json::optionalString(payload, u"verification_uri");
        complete = json::requireString(payload, u"verification_uri_complete");
        expiresIn = json::requireDouble(payload, u"expires_in");
        interval = json::requireDouble(payload, u"interval");
    } catch (const JSONDecodeError &) {
        throw StoreConnectionError(Kind::schema);
    }

    // The lambda builds the error and the throw stays at each check, so no partly checked
    // authorization can be returned.
    const auto fail = [] { return StoreConnectionError(Kind::schema); };
    if (blank(deviceCode) || deviceCode.toUtf8().size() > maximumDeviceCodeBytes)
        throw fail();
    if (blank(userCode) || userCode.toUtf8().size() > maximumUserCodeBytes)
        throw fail();
    if (!std::isfinite(expiresIn) || expiresIn < 1 || expiresIn > 3600)
        throw fail();
    if (!std::isfinite(interval) || interval < 1 || interval > 60)
        throw fail();
    // Both values can be in range and still not fit together: an interval of 60 with a lifetime of
    // 30 would let the code expire before the first poll.
    if (!(interval < expiresIn))
        throw fail();
    // The credential check below searches the raw reply text. Its guard for an empty access token
    // is needed because contains() finds an empty string in any text.
    const auto completeURL = validatedVerificationURL(complete);
    if (!completeURL)
        throw fail();
    // The page is shown as a QR code; neither credential may ride along in it.
    if ((!accessToken.isEmpty() && complete.contains(accessToken)) || complete.contains(deviceCode))
        throw fail();
    // Without a verification_uri the contract's connect page stands in, and it has to pass the
    // same checks.
    const auto verificationURL = validatedVerificationURL(verification.value_or(m_contract.connectPage));
    if (!verificationURL)
        throw fail();
    co_return StoreDeviceAuthorization{deviceCode, userCode, *verificationURL, *completeURL, expiresIn, interval};
}

QCoro::Task<StoreTokenPollResult> GFNStoreConnectionClient::pollLinkingToken(QString deviceCode, CancellationToken token)
{
    if (deviceCode.isEmpty() || deviceCode.toUtf8().size() > maximumDeviceCodeBytes)
        throw StoreConnectionError(Kind::schema);
    HTTPRequest request = buildRequest(
        QStringLiteral("v1/token"), "POST",
        jsonBody({{QStringLiteral("client_id"), m_contract.clientId}, {QStringLiteral("device_code"), deviceCode}}),
        std::nullopt);
    const HTTPResult result = co_await send(std::move(request), false, token);
    // The device grant answers 400 while the user has not finished, so pending and slow_down are
    // results here, and expiry and denial get their own error kinds.
    if (result.response.statusCode == 400) {
        std::optional<QString> error;
        // An unreadable body leaves error empty, which equals none of the names below; like an
        // unknown name, it reaches validate and becomes httpStatus(400).
        try {
            error = json::requireString(json::parseObject(result.body, QStringLiteral("tokenError")), u"error");
        } catch (const JSONDecodeError &) {
        }
        if (error == QLatin1String("authorization_pending"))
            co_return StoreTokenPollResult::pending;
        if (error == QLatin1String("slow_down"))
            co_return StoreTokenPollResult::slowDown;
        if (error == QLatin1String("expired_token") || error == QLatin1String("invalid_grant"))
            throw StoreConnectionError(Kind::expired);
        if (error == QLatin1String("access_denied"))
            throw StoreConnectionError(Kind::denied);
    }
    validate(result.response);
    // Any 2xx status counts as linked; the body is not read.
    co_return StoreTokenPollResult::linked;
}

QCoro::Task<void> GFNStoreConnectionClient::unlink(QString storeCode, QString accessToken, CancellationToken token)
{
    const QString code = normalizedStoreCode(storeCode);
    HTTPRequest request =
        buildRequest(QStringLiteral("v1/linking/") + encodePathSegment(code), "DELETE", QByteArrayLiteral("{}"), accessToken);
    const HTTPResult result = co_await send(std::move(request), true, token);
    validate(result.response);
}

QCoro::Task<QList<StoreConnection>> GFNStoreConnectionClient::fetchStoreConnections(QString accessToken, QString userId,
                                                                                    CancellationToken token)
{
    // Errors leave as the library client throws them; they are not turned into
    // StoreConnectionError here.
    co_return co_await m_libraryClient->fetchStoreConnections(std::move(accessToken), std::move(userId), std::move(token));
}

} // namespace veltrana
