/*
 * Logs an account in to the cloud service and turns the reply into a checked session record.
 * requestGSSession tries the default offering first; after a failure other than cancellation it
 * asks for the account's offerings, picks one by configured preference and logs in with that. Both
 * kinds of request go through send, which turns transport and HTTP problems into one error type
 * that names the operation, and the decode functions then check the JSON. The configuration
 * lower-cases its identifiers once on construction, and later comparisons rely on that.
 */
#include "VeltranaPhone/xbox/session/XboxCloudOfferingService.h"

#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/JsonWriter.h"
#include "VeltranaPhone/model/XboxTextRules.h"
#include "VeltranaPhone/xbox/session/XboxCloudCompatibilityProfile.h"
#include "VeltranaPhone/xbox/session/XboxServiceRules.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace veltrana::xbox {

using Operation = XboxCloudOfferingServiceOperation;
using OfferingError = XboxCloudOfferingServiceError;
using Kind = OfferingError::Kind;

QString rawValue(XboxCloudOfferingServiceOperation operation)
{
    return operation == Operation::offerings ? QStringLiteral("offerings") : QStringLiteral("login");
}

// ---- Errors -------------------------------------------------------------------------------------

namespace {

// The first four texts name the operation, so those kinds should be raised with one; without it
// the gap in the sentence stays empty. The other texts stand without an operation.
QString offeringErrorText(Kind kind, std::optional<Operation> operation)
{
    const QString op = operation ? rawValue(*operation) : QString();
    switch (kind) {
    case Kind::invalidResponse:
        return QStringLiteral("Xbox Cloud %1 returned an invalid HTTP response.").arg(op);
    case Kind::responseTooLarge:
        return QStringLiteral("Xbox Cloud %1 returned too much data.").arg(op);
    case Kind::invalidPayload:
        return QStringLiteral("Xbox Cloud %1 returned an invalid payload.").arg(op);
    case Kind::transportFailure:
        return QStringLiteral("Xbox Cloud %1 could not be completed.").arg(op);
    case Kind::invalidConfiguration:
        return QStringLiteral("Xbox Cloud offering service configuration is invalid.");
    case Kind::accountUnavailable:
        return QStringLiteral("Xbox Cloud account authorization is unavailable or expired.");
    case Kind::noSupportedOffering:
        return QStringLiteral("This account does not currently expose a supported Xbox Cloud Gaming offering.");
    case Kind::httpFailure:
        // This text needs the status and service code, so httpFailure() builds it itself.
        break;
    }
    return {};
}

} // namespace

OfferingError::XboxCloudOfferingServiceError(Kind kind, std::optional<Operation> operation, QString text)
    : Error(std::move(text)), m_kind(kind), m_operation(operation)
{
}

OfferingError::XboxCloudOfferingServiceError(Kind kind) : OfferingError(kind, std::nullopt, offeringErrorText(kind, std::nullopt)) {}

OfferingError::XboxCloudOfferingServiceError(Kind kind, Operation operation)
    : OfferingError(kind, operation, offeringErrorText(kind, operation))
{
}

OfferingError OfferingError::httpFailure(Operation operation, int status, std::optional<QString> serviceCode)
{
    // The two-argument arg() fills both places in one pass and the status takes the remaining one,
    // as in "Xbox Cloud login failed with Denied (HTTP 403)."
    OfferingError error(Kind::httpFailure, operation,
                        serviceCode ? QStringLiteral("Xbox Cloud %1 failed with %2 (HTTP %3).").arg(rawValue(operation), *serviceCode).arg(status)
                                    : QStringLiteral("Xbox Cloud %1 failed with HTTP %2.").arg(rawValue(operation)).arg(status));
    error.m_status = status;
    error.m_serviceCode = std::move(serviceCode);
    return error;
}

// ---- Value rules --------------------------------------------------------------------------------

bool isOfferingIdentifier(const QString &identifier)
{
    // The limit counts UTF-8 bytes, not characters. The identifier becomes a host label in
    // loginURL(), which is why dots and other separators must not get through.
    const qsizetype bytes = utf8Length(identifier);
    return bytes >= 1 && bytes <= 30 && isAlphanumericText(identifier);
}

bool isOfferingServiceURL(const QUrl &url)
{
    // Port -1 is QUrl's value for no port given, so even an explicit ":443" is refused. The length
    // is measured on the encoded form, the one that goes over the wire.
    return url.isValid() && utf8Length(url.toString(QUrl::FullyEncoded)) <= 2048 && url.scheme().toLower() == QLatin1String("https")
           && isURLWithinDomain(url, domains::xboxLive) && url.userName().isEmpty() && url.password().isEmpty() && url.port() == -1;
}

namespace {

// A base URL: a service URL without query or fragment, path empty or "/"; stored without the path.
std::optional<QUrl> baseURL(const QUrl &url)
{
    const QString path = url.path(QUrl::FullyEncoded);
    if (!isOfferingServiceURL(url) || url.hasQuery() || url.hasFragment() || (!path.isEmpty() && path != QLatin1String("/")))
        return std::nullopt;
    QUrl stored = url;
    stored.setPath(QString());
    if (!stored.isValid())
        return std::nullopt;
    return stored;
}

// A JSON string, trimmed, then 1 to `maximumBytes` bytes without control characters.
std::optional<QString> replyText(const QJsonValue &value, qsizetype maximumBytes)
{
    if (!value.isString())
        return std::nullopt;
    // Trimming comes before the length check, so surrounding whitespace does not count towards the
    // limit and text of whitespace alone is refused as empty.
    const QString trimmed = trimmedWhitespaceAndNewlines(value.toString());
    if (!isValidBoundedText(trimmed, maximumBytes))
        return std::nullopt;
    return trimmed;
}

std::optional<double> replyNumber(const QJsonValue &value)
{
    // A number sent as a JSON string, such as "5", is not converted but refused.
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return value.toDouble();
}

std::optional<qint64> replyInteger(const QJsonValue &value)
{
    const auto number = replyNumber(value);
    // The bounds lie just inside the qint64 range of about 9.22e18, because casting a double
    // outside that range is undefined. A fraction such as 3.5 fails the trunc comparison, while
    // 3.0 passes as 3.
    if (!number || *number != std::trunc(*number) || *number < -9.2e18 || *number > 9.2e18)
        return std::nullopt;
    return qint64(*number);
}

// Marked noreturn, like invalidLogin() below, so callers can test an optional, call this and then
// dereference the optional without an else branch.
[[noreturn]] void invalidConfiguration()
{
    throw OfferingError(Kind::invalidConfiguration);
}

[[noreturn]] void invalidLogin()
{
    throw OfferingError(Kind::invalidPayload, Operation::login);
}

QString standardDateDescription(const QDateTime &date)
{
    // Converted to UTC first, which makes the fixed suffix true: 14:05:09 at +02:00 is written as
    // 12:05:09 +0000.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

// One bad region fails the whole login, since invalidLogin() throws out of decodeLogin() as well.
// Regions are not skipped one by one.
XboxCloudGSRegion decodeRegion(const QJsonValue &element)
{
    if (!element.isObject())
        invalidLogin();
    const QJsonObject object = element.toObject();
    const auto name = replyText(object.value(QStringLiteral("name")), 128);
    const QJsonValue baseUri = object.value(QStringLiteral("baseUri"));
    const QJsonValue isDefault = object.value(QStringLiteral("isDefault"));
    const auto priority = replyInteger(object.value(QStringLiteral("fallbackPriority")));
    // A priority of -1 is accepted here and later keeps the region out of the fallback list; 0 to
    // 10000 makes it a candidate there, unless it is the default.
    if (!name || !baseUri.isString() || !isDefault.isBool() || !priority || *priority < -1 || *priority > 10000)
        invalidLogin();
    // Strict mode makes a malformed address invalid, where the default mode would try to repair
    // it.
    const QUrl parsed(baseUri.toString(), QUrl::StrictMode);
    const auto base = parsed.isValid() ? baseURL(parsed) : std::nullopt;
    if (!base)
        invalidLogin();
    QStringList groups;
    const QJsonValue groupsValue = object.value(QStringLiteral("systemUpdateGroups"));
    // The groups are optional: a missing or non-array value gives an empty list. Once there is an
    // array, though, more than 32 entries or one bad entry fails the login. Duplicates are counted
    // before they collapse.
    if (groupsValue.isArray()) {
        const QJsonArray array = groupsValue.toArray();
        if (array.size() > 32)
            invalidLogin();
        for (const QJsonValue &group : array) {
            const auto text = replyText(group, 128);
            if (!text)
                invalidLogin();
            if (!groups.contains(*text))
                groups << *text;
        }
    }
    return {*name, *base, isDefault.toBool(), *priority, groups};
}

} // namespace

// ---- Configuration ------------------------------------------------------------------------------

XboxCloudOfferingServiceConfiguration::XboxCloudOfferingServiceConfiguration(const QUrl &serviceBaseURL,
                                                                             const QStringList &preferredOfferingIDs,
                                                                             bool usesAzureTrafficManagerWhenEligible,
                                                                             const QSet<QString> &azureTrafficManagerOfferingIDs)
    : m_usesAzureTrafficManagerWhenEligible(usesAzureTrafficManagerWhenEligible)
{
    const auto base = baseURL(serviceBaseURL);
    if (!base)
        invalidConfiguration();
    m_serviceBaseURL = *base;
    // Counted before duplicates collapse.
    if (preferredOfferingIDs.isEmpty() || preferredOfferingIDs.size() > 32)
        invalidConfiguration();
    // List order is kept because selectOffering() reads it as rank. Of two entries that differ in
    // case alone, the first keeps its place.
    for (const QString &identifier : preferredOfferingIDs) {
        const QString lower = identifier.toLower();
        if (!isOfferingIdentifier(lower))
            invalidConfiguration();
        if (!m_preferredOfferingIDs.contains(lower))
            m_preferredOfferingIDs << lower;
    }
    if (azureTrafficManagerOfferingIDs.isEmpty() || azureTrafficManagerOfferingIDs.size() > 32)
        invalidConfiguration();
    for (const QString &identifier : azureTrafficManagerOfferingIDs) {
        if (!isOfferingIdentifier(identifier))
            invalidConfiguration();
        // Stored in lower case to match the lookup in isTrafficManagerEligible(), which
        // lower-cases its argument too.
        m_azureTrafficManagerOfferingIDs.insert(identifier.toLower());
    }
}

XboxCloudOfferingServiceConfiguration XboxCloudOfferingServiceConfiguration::production(const XboxCloudCompatibilityProfile &profile)
{
    // The false turns traffic manager routing off here, so the listed identifiers have no effect
    // and routingHeader() gives "AFD" for this configuration.
    return {profile.offeringServiceBaseURL, profile.preferredOfferingIDs, false, profile.azureTrafficManagerOfferingIDs};
}

bool XboxCloudOfferingServiceConfiguration::isTrafficManagerEligible(const QString &offeringID) const
{
    return m_usesAzureTrafficManagerWhenEligible && m_azureTrafficManagerOfferingIDs.contains(offeringID.toLower());
}

QString XboxCloudOfferingServiceConfiguration::routingHeader(const QString &offeringID) const
{
    // Uses the same test as the host prefix in loginURL(), so the header and the host agree for a
    // given offering.
    return isTrafficManagerEligible(offeringID) ? QStringLiteral("ATM") : QStringLiteral("AFD");
}

// ---- Records ------------------------------------------------------------------------------------

QString XboxCloudGSRegion::description() const
{
    const QString host = baseURL.host().isEmpty() ? QStringLiteral("unknown") : baseURL.host();
    return QStringLiteral("XboxCloudGSRegion(name: %1, host: %2, isDefault: %3, fallbackPriority: %4, systemUpdateGroups: %5)")
        .arg(name, host, isDefault ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(fallbackPriority)
        .arg(systemUpdateGroups.size());
}

QString XboxCloudGSSession::description() const
{
    // The token is left out on purpose, so this text can be logged without giving it away. Regions
    // appear as a count.
    return QStringLiteral("XboxCloudGSSession(gsToken: <redacted>, offeringID: %1, market: %2, regions: %3, expiresAt: %4)")
        .arg(offeringID, market)
        .arg(regions.size())
        .arg(standardDateDescription(expiresAt));
}

// ---- Service ------------------------------------------------------------------------------------

XboxCloudOfferingService::XboxCloudOfferingService(XboxCloudOfferingServiceConfiguration configuration,
                                                   std::shared_ptr<HTTPTransport> transport, NowFunction now)
    : m_configuration(std::move(configuration)), m_transport(std::move(transport)), m_now(std::move(now))
{
}

QUrl XboxCloudOfferingService::loginURL(const QString &offeringID) const
{
    const QString baseHost = m_configuration.serviceBaseURL().host(QUrl::FullyEncoded);
    if (!isOfferingIdentifier(offeringID) || baseHost.isEmpty())
        invalidConfiguration();
    // The offering becomes the first host label: offering "abc" gives "abc." before the base host,
    // or "atm." when traffic manager routing applies.
    const QString prefix = m_configuration.isTrafficManagerEligible(offeringID) ? QStringLiteral("atm") : offeringID;
    QUrl url = m_configuration.serviceBaseURL();
    url.setHost(prefix + QLatin1Char('.') + baseHost, QUrl::StrictMode);
    url.setPath(QStringLiteral("/v2/login/user"));
    // Checked again after the change, because the longer host may break the length or host rules
    // that the base URL met. A host refused by strict mode is caught here too.
    if (!isOfferingServiceURL(url))
        invalidConfiguration();
    return url;
}

QString XboxCloudOfferingService::selectOffering(const QStringList &accountOfferings, const QStringList &excluded) const
{
    QSet<QString> account;
    for (const QString &identifier : accountOfferings)
        account.insert(identifier.toLower());
    QSet<QString> excludedLower;
    for (const QString &identifier : excluded)
        excludedLower.insert(identifier.toLower());
    // The configured order decides, not the account's. With preferred a, b, c, account offerings C
    // and B, and b excluded, the result is c. Preferred identifiers are already in lower case, so
    // both sets are lowered to match.
    for (const QString &preferred : m_configuration.preferredOfferingIDs())
        if (account.contains(preferred) && !excludedLower.contains(preferred))
            return preferred;
    throw OfferingError(Kind::noSupportedOffering);
}

QStringList XboxCloudOfferingService::decodeOfferings(const QByteArray &body)
{
    const OfferingError invalid(Kind::invalidPayload, Operation::offerings);
    const auto document = json::tryParseDocument(body);
    if (!document || !document->isObject())
        throw invalid;
    const QJsonValue offerings = document->object().value(QStringLiteral("offerings"));
    // A missing list or more than 64 entries fails the reply, whereas single odd entries are
    // skipped below.
    if (!offerings.isArray() || offerings.toArray().size() > 64)
        throw invalid;
    QStringList identifiers;
    for (const QJsonValue &element : offerings.toArray()) {
        // An entry is either a plain string or an object with the identifier inside. For example
        // "A", {"offeringId": "b"}, 7 and "a" give a and b: the number is skipped and the last
        // entry is a duplicate.
        QJsonValue identifier = element;
        if (element.isObject()) {
            const QJsonObject object = element.toObject();
            identifier = object.value(QStringLiteral("id"));
            // The second name is read when "id" is not a string. An "id" that is a string but
            // malformed does not fall back; the entry is dropped.
            if (!identifier.isString())
                identifier = object.value(QStringLiteral("offeringId"));
        }
        if (!identifier.isString())
            continue;
        const QString lower = identifier.toString().toLower();
        if (isOfferingIdentifier(lower) && !identifiers.contains(lower))
            identifiers << lower;
    }
    return identifiers;
}

XboxCloudGSSession XboxCloudOfferingService::decodeLogin(const QByteArray &body, const QString &offeringID,
                                                         const QString &routingHeader) const
{
    const auto document = json::tryParseDocument(body);
    if (!document || !document->isObject())
        invalidLogin();
    const QJsonObject object = document->object();
    const QJsonValue token = object.value(QStringLiteral("gsToken"));
    if (!token.isString() || !isValidTokenText(token.toString()))
        invalidLogin();
    const auto duration = replyNumber(object.value(QStringLiteral("durationInSeconds")));
    // The session may last at most 604800 seconds, which is seven days; zero and negative
    // durations are refused.
    if (!duration || *duration <= 0 || *duration > 604800)
        invalidLogin();
    const auto market = replyText(object.value(QStringLiteral("market")), 32);
    if (!market)
        invalidLogin();
    const QJsonValue settings = object.value(QStringLiteral("offeringSettings"));
    const QJsonValue regionsValue = settings.toObject().value(QStringLiteral("regions"));
    // toObject() on a value that is not an object gives an empty one, so reading the regions above
    // is harmless and both cases are refused here.
    if (!settings.isObject() || !regionsValue.isArray() || regionsValue.toArray().isEmpty() || regionsValue.toArray().size() > 64)
        invalidLogin();
    QList<XboxCloudGSRegion> regions;
    for (const QJsonValue &element : regionsValue.toArray())
        regions << decodeRegion(element);
    const auto defaults = std::count_if(regions.cbegin(), regions.cend(), [](const auto &region) { return region.isDefault; });
    // None or several defaults would leave the choice open. The check also guarantees that the
    // search below finds a region before its result is dereferenced.
    if (defaults != 1)
        invalidLogin();
    const XboxCloudGSRegion defaultRegion = *std::find_if(regions.cbegin(), regions.cend(), [](const auto &r) { return r.isDefault; });
    QList<XboxCloudGSRegion> fallbacks;
    for (const XboxCloudGSRegion &region : regions)
        if (!region.isDefault && region.fallbackPriority >= 0)
            fallbacks << region;
    // Lower priority numbers come first, and equal ones go by name. With B at 2, A at 2, C at 0
    // and D at -1, the names come out as C, A, B; D was filtered out above.
    std::stable_sort(fallbacks.begin(), fallbacks.end(), [](const auto &a, const auto &b) {
        return a.fallbackPriority != b.fallbackPriority ? a.fallbackPriority < b.fallbackPriority : a.name < b.name;
    });
    QStringList fallbackNames;
    for (const XboxCloudGSRegion &region : fallbacks)
        fallbackNames << region.name;
    // Rounded to whole milliseconds, so a positive but tiny duration such as 0.0004 seconds
    // becomes 0. The session would then expire at once, and the next check refuses it.
    const QDateTime expiresAt = m_now().addMSecs(qint64(std::llround(*duration * 1000.0)));
    if (expiresAt <= m_now())
        invalidLogin();
    return {token.toString(), offeringID, routingHeader, *market, regions, defaultRegion, fallbackNames, expiresAt};
}

// Looks for the code at the top level, then under "error", then under "errorDetails", and takes
// the first string. Nothing here throws for a body of another shape, so the HTTP failure is still
// reported, just without a code.
std::optional<QString> XboxCloudOfferingService::serviceErrorCode(const QByteArray &body)
{
    const auto document = json::tryParseDocument(body);
    if (!document || !document->isObject())
        return std::nullopt;
    const QJsonObject object = document->object();
    QJsonValue code = object.value(QStringLiteral("code"));
    if (!code.isString())
        code = object.value(QStringLiteral("error")).toObject().value(QStringLiteral("code"));
    if (!code.isString())
        code = object.value(QStringLiteral("errorDetails")).toObject().value(QStringLiteral("code"));
    if (!code.isString())
        return std::nullopt;
    const QString trimmed = trimmedWhitespaceAndNewlines(code.toString());
    const qsizetype bytes = utf8Length(trimmed);
    // The code ends up in the error text, so it is limited to 128 bytes of letters, digits and a
    // few separators. "Bad Code" is dropped because of its space.
    if (bytes < 1 || bytes > 128 || !isAlphanumericOr(trimmed, u"-._:/"))
        return std::nullopt;
    return trimmed;
}

QCoro::Task<QByteArray> XboxCloudOfferingService::send(Operation operation, QUrl url, QByteArray body,
                                                       QList<HTTPRequest::Header> extraHeaders, CancellationToken cancel) const
{
    HTTPRequest request(url, QByteArrayLiteral("POST"));
    request.timeout = std::chrono::seconds(60);
    request.body = body;
    request.setHeader("Accept", "application/json");
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Cache-Control", "no-store");
    for (const auto &[name, value] : extraHeaders)
        request.setHeader(name, value);
    cancel.throwIfCancelled();
    HTTPResult result;
    try {
        result = co_await m_transport->data(std::move(request), maximumResponseBytes, cancel);
    } catch (const CancellationError &) {
        // Passed on unchanged and caught ahead of the general handlers, so a cancelled request is
        // not reported as a transport failure. requestGSSession() depends on this to stop instead
        // of trying another offering.
        throw;
    } catch (const HTTPTransportError &error) {
        if (error.kind() == HTTPTransportError::Kind::responseTooLarge)
            throw OfferingError(Kind::responseTooLarge, operation);
        throw OfferingError(Kind::transportFailure, operation);
    } catch (const std::exception &) {
        throw OfferingError(Kind::transportFailure, operation);
    }
    // Covers a cancel that came while the reply was arriving; the reply is then dropped.
    cancel.throwIfCancelled();
    if (!result.response.isHTTP())
        throw OfferingError(Kind::invalidResponse, operation);
    // The transport was given the same limit; this check holds the bound even if it hands back
    // more.
    if (result.body.size() > maximumResponseBytes)
        throw OfferingError(Kind::responseTooLarge, operation);
    const int status = result.response.statusCode;
    // Anything outside 200 to 299 fails, including a redirect status such as 302 that reaches this
    // point.
    if (status < 200 || status > 299)
        throw OfferingError::httpFailure(operation, status, serviceErrorCode(result.body));
    co_return result.body;
}

QCoro::Task<QStringList> XboxCloudOfferingService::requestOfferings(QString token, CancellationToken cancel) const
{
    // Refused before any request is made, as the token goes into the body.
    if (!isValidTokenText(token))
        throw OfferingError(Kind::accountUnavailable);
    const auto body = json::writeJson(QJsonObject{{QStringLiteral("authenticationType"), QStringLiteral("Xbox")},
                                                  {QStringLiteral("token"), token}});
    if (!body)
        invalidConfiguration();
    QUrl url = m_configuration.serviceBaseURL();
    // The base URL is stored without a path, so this sets the whole path.
    url.setPath(QStringLiteral("/v1/offerings/user"));
    const QByteArray reply = co_await send(Operation::offerings, url, *body, QList<HTTPRequest::Header>(), cancel);
    co_return decodeOfferings(reply);
}

QCoro::Task<XboxCloudGSSession> XboxCloudOfferingService::login(QString offeringID, QString token, CancellationToken cancel) const
{
    // Built first, so an unusable offering identifier throws before anything is sent.
    const QUrl url = loginURL(offeringID);
    const auto body = json::writeJson(QJsonObject{{QStringLiteral("offeringId"), offeringID}, {QStringLiteral("token"), token}});
    if (!body)
        invalidConfiguration();
    // Read once and used twice: sent as a header and kept in the session, so the session records
    // the routing its login really used.
    const QString routing = m_configuration.routingHeader(offeringID);
    QList<HTTPRequest::Header> headers;
    headers.append({QByteArrayLiteral("X-GSSV-Routing"), routing.toLatin1()});
    const QByteArray reply = co_await send(Operation::login, url, *body, headers, cancel);
    co_return decodeLogin(reply, offeringID, routing);
}

QCoro::Task<XboxCloudGSSession> XboxCloudOfferingService::requestGSSession(XboxXSTSCredential credential,
                                                                           CancellationToken cancel) const
{
    cancel.throwIfCancelled();
    if (!isValidTokenText(credential.token))
        throw OfferingError(Kind::accountUnavailable);
    const QString defaultOffering = XboxCloudCompatibilityProfile::defaultOfferingID();
    // The usual case costs one request. If the default offering fails, two more follow: the
    // offerings list and a second login.
    try {
        co_return co_await login(defaultOffering, credential.token, cancel);
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &) {
        // Any other failure of the default offering leads to the account's own list.
    }
    // The second attempt stands after the try block because a co_await is not allowed inside a
    // catch handler.
    cancel.throwIfCancelled();
    const QStringList offerings = co_await requestOfferings(credential.token, cancel);
    cancel.throwIfCancelled();
    // The default offering has just failed, so it is excluded even if the account lists it. With
    // no other match this throws noSupportedOffering, and the error of the first login is not
    // reported.
    const QString chosen = selectOffering(offerings, {defaultOffering});
    // There is no further fallback: an error from this login goes to the caller.
    co_return co_await login(chosen, credential.token, cancel);
}

} // namespace veltrana::xbox
