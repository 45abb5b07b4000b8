/*
 * Obtains Xbox Live tokens in two steps: userToken exchanges a Microsoft access token, and
 * xstsCredential exchanges the resulting user token for a credential of one relying party. Each
 * step checks its input, writes an ordered JSON body, sends it through post and reads the reply
 * with parseTokenResponse. post turns transport failures and HTTP error statuses into
 * XboxLiveAuthorizationError but lets cancellation through unchanged. The user hash links the
 * steps: the second reply must name the same user as the first.
 */
#include "VeltranaPhone/xbox/auth/XboxLiveTokenClient.h"

#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/JsonNumberText.h"
#include "VeltranaPhone/core/JsonWriter.h"
#include "VeltranaPhone/model/XboxTextRules.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace veltrana::xbox {

namespace {

using Kind = XboxLiveAuthorizationError::Kind;

// The services read the members in the order written.
QByteArray encodedBody(const json::OrderedJsonObject &object)
{
    // An object that cannot be written yields no bytes and ends in invalidPayload before a request
    // is sent.
    const auto bytes = json::writeOrderedJson(object);
    if (!bytes)
        throw XboxLiveAuthorizationError(Kind::invalidPayload);
    return *bytes;
}

} // namespace

XboxLiveTokenClient::XboxLiveTokenClient(XboxLiveAuthorizationConfiguration configuration,
                                         std::shared_ptr<HTTPTransport> transport, NowFunction now)
    : m_configuration(std::move(configuration)), m_transport(std::move(transport)), m_now(std::move(now))
{
}

std::optional<QDateTime> XboxLiveTokenClient::parseInternetDateTime(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(Z|[+-]\d{2}:\d{2})$)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    QString fraction = match.captured(7);
    // Pads, then cuts to three digits, so the fraction is truncated and not rounded: "5" becomes
    // 500 ms and "1239999" becomes 123 ms.
    const int milliseconds = fraction.isEmpty() ? 0 : (fraction + QStringLiteral("00")).left(3).toInt();
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), milliseconds);
    // The pattern checks just the digit counts; this refuses values such as month 13, 30 February,
    // hour 24 or second 60.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    const QString zone = match.captured(8);
    if (zone != QStringLiteral("Z")) {
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(4, 2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    // The written time is local to its offset, so the offset is subtracted: 12:00:00+02:00 gives
    // 7200 s and becomes 10:00:00 UTC.
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

std::optional<quint64> XboxLiveTokenClient::xboxErrorCode(const QByteArray &body)
{
    // Tighter than the limit for a whole reply. A larger error body loses its code, but the caller
    // still reports the HTTP status.
    if (body.size() > 65536)
        return std::nullopt;
    const auto document = json::tryParseDocument(body);
    if (!document || !document->isObject())
        return std::nullopt;
    const QJsonValue value = document->object().value(QStringLiteral("XErr"));
    if (value.isDouble()) {
        // Qt keeps a number beyond 2^53 only as the nearest double, another code: the digits as
        // written are the code.
        if (const auto literal = json::numberLiteralAt(body, {QStringLiteral("XErr")});
            literal && !literal->isEmpty() && std::all_of(literal->cbegin(), literal->cend(), [](char c) { return c >= '0' && c <= '9'; })) {
            bool ok = false;
            const quint64 code = literal->toULongLong(&ok);
            // Digits that overflow 64 bits, such as 18446744073709551616, give no code; falling
            // through to the double would round them. In contrast, 9007199254740993 is kept
            // exactly, where a double would give 9007199254740992.
            if (!ok)
                return std::nullopt;
            return code;
        }
        // Reached when the literal is not plain digits: 1e3 gives 1000, while 2.5 and -1 give no
        // code. The upper bound is 2^64, the first double that the cast could not represent.
        const double number = value.toDouble();
        // Qt holds JSON numbers as doubles; only an integral value in range is a code.
        if (number < 0 || number >= 18446744073709551616.0 || std::floor(number) != number)
            return std::nullopt;
        return static_cast<quint64>(number);
    }
    if (value.isString()) {
        QString text = value.toString();
        // One leading plus is accepted, so "+42" gives 42; "++42", "-1", "+" and text with spaces
        // give no code.
        if (text.startsWith(QLatin1Char('+')))
            text.remove(0, 1);
        if (text.isEmpty() || !std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return std::nullopt;
        bool ok = false;
        const quint64 code = text.toULongLong(&ok);
        if (!ok)
            return std::nullopt;
        return code;
    }
    return std::nullopt;
}

// Takes its arguments by value because references could dangle while the coroutine is suspended.
QCoro::Task<HTTPResult> XboxLiveTokenClient::post(QUrl endpoint, QByteArray body, CancellationToken token) const
{
    HTTPRequest request(std::move(endpoint), QByteArrayLiteral("POST"));
    request.timeout = std::chrono::seconds(60);
    request.body = std::move(body);
    request.setHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    request.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    request.setHeader(QByteArrayLiteral("x-xbl-contract-version"), m_configuration.contractVersion().toUtf8());
    request.setHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));

    token.throwIfCancelled();
    // A local owner keeps the transport alive across the await, whatever happens to the client's
    // own pointer.
    const auto transport = m_transport;
    HTTPResult result;
    try {
        result = co_await transport->data(std::move(request), maximumResponseBytes, token);
    } catch (const CancellationError &) {
        // Must come before the catch-all, which would otherwise report a cancelled request as
        // transportFailure.
        throw;
    } catch (const HTTPTransportError &error) {
        if (error.kind() == HTTPTransportError::Kind::responseTooLarge)
            throw XboxLiveAuthorizationError(Kind::responseTooLarge);
        throw XboxLiveAuthorizationError(Kind::transportFailure);
    } catch (...) {
        throw XboxLiveAuthorizationError(Kind::transportFailure);
    }
    // A reply that arrives after cancellation is dropped, even if it was successful.
    token.throwIfCancelled();
    if (!result.response.isHTTP())
        throw XboxLiveAuthorizationError(Kind::invalidResponse);
    const int status = result.response.statusCode;
    // Redirect statuses that reach this point count as failures too. The error carries the status
    // and, if the body holds one, the Xbox code.
    if (status < 200 || status > 299)
        throw XboxLiveAuthorizationError::service(status, xboxErrorCode(result.body));
    co_return result;
}

ParsedXboxTokenResponse XboxLiveTokenClient::parseTokenResponse(const QByteArray &body) const
{
    const auto invalid = [] { return XboxLiveAuthorizationError(Kind::invalidPayload); };
    if (body.size() > maximumResponseBytes)
        throw invalid();
    const auto document = json::tryParseDocument(body);
    if (!document || !document->isObject())
        throw invalid();
    const QJsonObject reply = document->object();
    const QJsonValue notAfter = reply.value(QStringLiteral("NotAfter"));
    const QJsonValue tokenValue = reply.value(QStringLiteral("Token"));
    const QJsonValue claims = reply.value(QStringLiteral("DisplayClaims"));
    // A missing member reads as undefined, so these type tests cover absent and wrongly typed
    // members alike.
    if (!notAfter.isString() || !tokenValue.isString() || !claims.isObject())
        throw invalid();
    const QJsonValue xui = claims.toObject().value(QStringLiteral("xui"));
    if (!xui.isArray())
        throw invalid();
    // Every entry must decode, not only the first one that is used.
    const QJsonArray entries = xui.toArray();
    for (const QJsonValue &entry : entries) {
        if (!entry.isObject() || !entry.toObject().value(QStringLiteral("uhs")).isString())
            throw invalid();
        const QJsonValue gamertag = entry.toObject().value(QStringLiteral("gtg"));
        // The gamertag may be missing or null, but a value of another type, such as a number,
        // rejects the whole reply.
        if (!gamertag.isUndefined() && !gamertag.isNull() && !gamertag.isString())
            throw invalid();
    }

    ParsedXboxTokenResponse parsed;
    parsed.token = tokenValue.toString();
    const qsizetype tokenBytes = utf8Length(parsed.token);
    // An empty xui array passes the loop above without a check, so it has to be refused here
    // before first() is called.
    if (tokenBytes < 1 || tokenBytes > maximumTokenTextBytes || entries.isEmpty())
        throw invalid();
    const QJsonObject first = entries.first().toObject();
    parsed.userHash = first.value(QStringLiteral("uhs")).toString();
    const qsizetype hashBytes = utf8Length(parsed.userHash);
    if (hashBytes < 1 || hashBytes > 512)
        throw invalid();
    if (first.value(QStringLiteral("gtg")).isString()) {
        parsed.gamertag = first.value(QStringLiteral("gtg")).toString();
        if (utf8Length(*parsed.gamertag) > 256)
            throw invalid();
    }
    const auto expiresAt = parseInternetDateTime(notAfter.toString());
    // A token that expires exactly now is refused. The 30 s margin is not applied here; the vault
    // adds it when it stores or hands out a credential.
    if (!expiresAt || !(*expiresAt > m_now()))
        throw invalid();
    parsed.expiresAt = *expiresAt;
    return parsed;
}

// The client must stay alive until the task ends, because the reply is parsed after the await and
// its expiry is compared with m_now.
QCoro::Task<XboxUserToken> XboxLiveTokenClient::userToken(QString microsoftAccessToken, CancellationToken token) const
{
    const QString accessToken = trimmedWhitespaceAndNewlines(microsoftAccessToken);
    const qsizetype bytes = utf8Length(accessToken);
    // Checked after trimming, so text of nothing but whitespace is refused without a request.
    if (bytes < 1 || bytes > maximumTokenTextBytes)
        throw XboxLiveAuthorizationError(Kind::invalidMicrosoftToken);
    const json::OrderedJsonObject body{
        {QStringLiteral("RelyingParty"), m_configuration.userTokenRelyingParty().identifier},
        {QStringLiteral("TokenType"), QStringLiteral("JWT")},
        {QStringLiteral("Properties"),
         json::OrderedJsonObject{{QStringLiteral("AuthMethod"), QStringLiteral("RPS")},
                                 {QStringLiteral("SiteName"), m_configuration.userTokenSiteName()},
                                 {QStringLiteral("RpsTicket"), QStringLiteral("d=") + accessToken}}},
    };
    const QByteArray encoded = encodedBody(body);
    const HTTPResult result = co_await post(m_configuration.userAuthenticationEndpoint(), encoded, std::move(token));
    const ParsedXboxTokenResponse parsed = parseTokenResponse(result.body);
    // A gamertag in this reply is dropped; the one shown to the user comes from the XSTS
    // credentials.
    co_return XboxUserToken{parsed.token, parsed.userHash, parsed.expiresAt};
}

QCoro::Task<XboxXSTSCredential> XboxLiveTokenClient::xstsCredential(XboxUserToken userToken,
                                                                    XboxLiveRelyingParty relyingParty,
                                                                    CancellationToken token) const
{
    // An expired or incomplete user token is caught locally, saving a request; the caller has to
    // obtain a new one through userToken.
    if (!(userToken.expiresAt > m_now()) || userToken.token.isEmpty() || userToken.userHash.isEmpty())
        throw XboxLiveAuthorizationError(Kind::credentialExpired);
    const json::OrderedJsonObject body{
        {QStringLiteral("Properties"),
         json::OrderedJsonObject{{QStringLiteral("SandboxId"), m_configuration.sandboxID()},
                                 {QStringLiteral("UserTokens"), QJsonArray{userToken.token}}}},
        {QStringLiteral("RelyingParty"), relyingParty.identifier},
        {QStringLiteral("TokenType"), QStringLiteral("JWT")},
    };
    const QByteArray encoded = encodedBody(body);
    const HTTPResult result = co_await post(m_configuration.xstsAuthorizationEndpoint(), encoded, std::move(token));
    const ParsedXboxTokenResponse parsed = parseTokenResponse(result.body);
    // Both replies must describe the same user; otherwise the credential would be filed under the
    // wrong account.
    if (parsed.userHash != userToken.userHash)
        throw XboxLiveAuthorizationError(Kind::invalidPayload);
    // The party is the one requested, since the reply is not read for it. Moving it is possible
    // here because the body was encoded before the await.
    co_return XboxXSTSCredential{parsed.token, parsed.userHash, std::move(relyingParty), parsed.expiresAt,
                                 parsed.gamertag};
}

} // namespace veltrana::xbox
