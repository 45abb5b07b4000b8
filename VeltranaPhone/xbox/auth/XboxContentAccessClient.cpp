/*
 * Fetches one account's membership data over HTTPS and turns the reply into a snapshot. A request
 * passes through local checks of its address and headers, then the credential provider, then the
 * transport, and last the protobuf parser, whose result goes to XboxContentAccessSnapshot::make.
 * Failures of these stages are translated into XboxContentAccessError kinds, while cancellation
 * keeps its own type so that callers can tell the two apart.
 */
#include "VeltranaPhone/xbox/auth/XboxContentAccessClient.h"

#include "VeltranaPhone/model/XboxTextRules.h"
#include "VeltranaPhone/xbox/auth/XboxContentAccessProtobufReader.h"

#include <QUrlQuery>
#include <QUuid>

namespace veltrana::xbox {

namespace {

using Kind = XboxContentAccessError::Kind;

// Surrounding whitespace is refused, not trimmed away. Refusing control characters keeps a line
// break from ending the header early.
bool isValidHeaderValue(const QString &value, qsizetype maximumBytes)
{
    return value == trimmedWhitespaceAndNewlines(value) && !value.isEmpty() && !containsControlCharacter(value)
           && utf8Length(value) <= maximumBytes;
}

// Both credential texts are joined into a single Authorization value, so whitespace inside them is
// refused as well.
bool isValidCredentialText(const QString &text)
{
    const qsizetype bytes = utf8Length(text);
    return bytes >= 1 && bytes <= maximumTokenTextBytes && !containsWhitespaceOrNewline(text)
           && !containsControlCharacter(text);
}

// Letters and digits of any script pass, along with '-' and '_': "en-US" is accepted, "en US" is
// not. The limit of 32 is in UTF-8 bytes.
bool isMarketText(const QString &market)
{
    const qsizetype bytes = utf8Length(market);
    return bytes >= 1 && bytes <= 32 && allScalars(market, [](char32_t scalar) {
               return QChar::isLetterOrNumber(scalar) || scalar == U'-' || scalar == U'_';
           });
}

} // namespace

// Empty functions are filled in here, so snapshot can call both without testing them. The
// credential provider and the transport have no default and must be given.
XboxContentAccessClient::XboxContentAccessClient(Parts parts) : m_parts(std::move(parts))
{
    if (!m_parts.now)
        m_parts.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!m_parts.makeCorrelationVector)
        m_parts.makeCorrelationVector = makeCorrelationVector;
}

QString XboxContentAccessClient::makeCorrelationVector()
{
    // Sixteen bytes make 24 base64 characters, the last two of them "=" padding; 22 remain, and
    // ".0" brings the value back to 24.
    const QByteArray encoded = QUuid::createUuid().toRfc4122().toBase64();
    return QString::fromLatin1(encoded.left(encoded.size() - 2)) + QStringLiteral(".0");
}

QUrl XboxContentAccessClient::makeContentAccessURL(const QString &market, const QString &offeringID) const
{
    const QString trimmedMarket = trimmedWhitespaceAndNewlines(market);
    if (!isMarketText(trimmedMarket))
        throw XboxContentAccessError(Kind::invalidMarket);
    // The profile holds its offerings in lower case, so the lookup ignores the caller's case and
    // the query carries the lower-case form.
    const QString offering = offeringID.toLower();
    if (!m_parts.profile.contentAccessOfferingIDs.contains(offering))
        throw XboxContentAccessError(Kind::unsupportedOffering);
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // Strict mode does not repair a malformed host; the URL then fails the validity test below and
    // is reported as invalidConfiguration.
    url.setHost(m_parts.profile.contentAccessServiceHost, QUrl::StrictMode);
    if (m_parts.profile.contentAccessServicePort)
        url.setPort(*m_parts.profile.contentAccessServicePort);
    url.setPath(QStringLiteral("/all/v1"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("market"), trimmedMarket);
    query.addQueryItem(QStringLiteral("offering"), offering);
    url.setQuery(query);
    if (!url.isValid() || url.host().isEmpty() || utf8Length(url.toString(QUrl::FullyEncoded)) > 2048)
        throw XboxContentAccessError(Kind::invalidConfiguration);
    return url;
}

QCoro::Task<XboxContentAccessSnapshot> XboxContentAccessClient::snapshot(XboxCloudAuthorizedAccount account,
                                                                         QString market, QString offeringID,
                                                                         CancellationToken cancel)
{
    // Copies: the client may go while the request runs.
    const Parts parts = m_parts;
    // Runs before the first suspension because it reads the member parts, not the copy. It also
    // means that a bad market or offering fails before a credential is requested.
    const QUrl url = makeContentAccessURL(market, offeringID);
    const QString correlationVector = parts.makeCorrelationVector();
    if (!isValidHeaderValue(correlationVector, 256) || !isValidHeaderValue(parts.callingAppName, 128)
        || !isValidHeaderValue(parts.callingAppVersion, 64))
        throw XboxContentAccessError(Kind::invalidConfiguration);
    if (parts.maximumResponseBytes < 1 || parts.maximumResponseBytes > largestResponseBytes)
        throw XboxContentAccessError(Kind::invalidConfiguration);

    cancel.throwIfCancelled();
    XboxXSTSCredential credential;
    try {
        credential = co_await parts.credentialProvider->credential(account, parts.storeRelyingParty, cancel);
    } catch (const CancellationError &) {
        throw CancellationError();
    } catch (...) {
        throw XboxContentAccessError(Kind::credentialUnavailable);
    }
    cancel.throwIfCancelled();
    // The provider's answer is checked before use. More than 30 seconds must remain, the same span
    // as the request timeout: exactly 30000 ms is refused, 30001 ms passes.
    if (credential.relyingParty != parts.storeRelyingParty || parts.now().msecsTo(credential.expiresAt) <= 30000
        || !isValidCredentialText(credential.userHash) || !isValidCredentialText(credential.token))
        throw XboxContentAccessError(Kind::credentialUnavailable);

    HTTPRequest request(url, QByteArrayLiteral("GET"));
    request.timeout = std::chrono::seconds(30);
    request.setHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("*/*"));
    request.setHeader(QByteArrayLiteral("Authorization"),
                      (QStringLiteral("XBL3.0 x=") + credential.userHash + QLatin1Char(';') + credential.token).toUtf8());
    request.setHeader(QByteArrayLiteral("Calling-App-Name"), parts.callingAppName.toUtf8());
    request.setHeader(QByteArrayLiteral("Calling-App-Version"), parts.callingAppVersion.toUtf8());
    request.setHeader(QByteArrayLiteral("MS-CV"), correlationVector.toUtf8());
    request.setHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));

    HTTPResult result;
    try {
        result = co_await parts.transport->data(std::move(request), parts.maximumResponseBytes, cancel);
    } catch (const CancellationError &) {
        throw CancellationError();
    } catch (const HTTPTransportError &error) {
        // An oversized reply keeps its own kind; other transport errors become one
        // transportFailure.
        if (error.kind() == HTTPTransportError::Kind::responseTooLarge)
            throw XboxContentAccessError(Kind::responseTooLarge);
        throw XboxContentAccessError(Kind::transportFailure);
    } catch (...) {
        throw XboxContentAccessError(Kind::transportFailure);
    }
    cancel.throwIfCancelled();
    if (!result.response.isHTTP())
        throw XboxContentAccessError(Kind::invalidResponse);
    const int status = result.response.statusCode;
    // Anything outside 200 to 299 is a failure, so a 304 is reported as httpFailure(304) and its
    // body is not parsed.
    if (status < 200 || status > 299)
        throw XboxContentAccessError::httpFailure(status);
    // The transport was given the same limit, but the parser's input is bounded here without
    // relying on that.
    if (result.body.size() > parts.maximumResponseBytes)
        throw XboxContentAccessError(Kind::responseTooLarge);

    ParsedContentAccess parsed;
    try {
        parsed = parseContentAccessResponse(result.body, parts.profile.membershipTierByProductID);
    } catch (const XboxContentAccessProtobufError &) {
        throw XboxContentAccessError(Kind::invalidPayload);
    }
    // The fetch time is taken after parsing, not when the request was sent.
    co_return XboxContentAccessSnapshot::make(parsed.membershipTier, parsed.activeSubscriptionProductIDs,
                                              parsed.productAccess, parts.now());
}

QCoro::Task<> XboxContentAccessClient::invalidateAccount(XboxCloudAuthorizedAccount)
{
    // There is nothing to forget, since each snapshot call sends its own request.
    co_return;
}

} // namespace veltrana::xbox
