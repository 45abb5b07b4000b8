/*
 * Translates between the session service's JSON and the typed records of the session layer, and
 * defines the errors both directions raise. Outgoing data goes from settings, device and profile
 * records through an ordered JSON writer to bytes. Incoming bytes are parsed strictly,
 * range-checked and normalised before a record is returned, and a decoding failure becomes an
 * invalidPayload error naming the operation. Text from the service that ends up in error codes or
 * unknown states is first reduced to a small alphabet. Apart from constant tables there is no
 * shared state, so the functions can be called in any order.
 */
#include "VeltranaPhone/xbox/session/XboxCloudSessionWireFormat.h"

#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/JsonWriter.h"
#include "VeltranaPhone/model/XboxTextRules.h"
#include "VeltranaPhone/xbox/session/XboxServiceRules.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace veltrana::xbox {

using Operation = XboxCloudSessionAPIOperation;
using APIError = XboxCloudSessionAPIError;

// These names are inserted into error texts and read back by sessionAPIOperationFromRawValue, so
// changing one changes both. The delete operation is "delete", not its enumerator's name.
QString rawValue(XboxCloudSessionAPIOperation operation)
{
    switch (operation) {
    case Operation::create:
        return QStringLiteral("create");
    case Operation::state:
        return QStringLiteral("state");
    case Operation::connect:
        return QStringLiteral("connect");
    case Operation::configuration:
        return QStringLiteral("configuration");
    case Operation::keepAlive:
        return QStringLiteral("keepAlive");
    case Operation::deleteSession:
        return QStringLiteral("delete");
    }
    // Reached just for a value outside the enumerators. Without a default label the compiler can
    // warn when a new operation lacks a case.
    return {};
}

// Inverts rawValue by trying each operation, so the strings live in one place. A new operation
// must be added to this list too, or its name will not be recognised. The comparison is exact:
// "delete" is found, "Delete" gives nullopt.
std::optional<XboxCloudSessionAPIOperation> sessionAPIOperationFromRawValue(const QString &raw)
{
    for (const Operation operation : {Operation::create, Operation::state, Operation::connect, Operation::configuration,
                                      Operation::keepAlive, Operation::deleteSession})
        if (rawValue(operation) == raw)
            return operation;
    return std::nullopt;
}

// ---- Errors -------------------------------------------------------------------------------------

APIError::XboxCloudSessionAPIError(Kind kind, QString text) : Error(std::move(text)), m_kind(kind) {}

// The message is stored twice, as the exception text and in m_message, so a caller can read the
// bare reason apart from the kind.
APIError APIError::invalidAccessContext(const QString &message)
{
    APIError error(Kind::invalidAccessContext, message);
    error.m_message = message;
    return error;
}

APIError APIError::invalidLaunchRequest(const QString &message)
{
    APIError error(Kind::invalidLaunchRequest, message);
    error.m_message = message;
    return error;
}

// Generates one factory per error that carries nothing but an operation. The format's %1 receives
// the operation's raw name, so responseTooLarge for state reads "Xbox Cloud state returned an
// oversized response."
#define VELTRANA_OPERATION_ERROR(name, kindName, format)                                                               \
    APIError APIError::name(Operation operation)                                                                       \
    {                                                                                                                  \
        APIError error(Kind::kindName, QStringLiteral(format).arg(rawValue(operation)));                               \
        error.m_operation = operation;                                                                                 \
        return error;                                                                                                  \
    }

VELTRANA_OPERATION_ERROR(invalidResponse, invalidResponse, "Xbox Cloud %1 returned an invalid HTTP response.")
VELTRANA_OPERATION_ERROR(invalidPayload, invalidPayload, "Xbox Cloud %1 returned an invalid response payload.")
VELTRANA_OPERATION_ERROR(responseTooLarge, responseTooLarge, "Xbox Cloud %1 returned an oversized response.")
VELTRANA_OPERATION_ERROR(transportFailure, transportFailure, "Xbox Cloud %1 could not be completed.")
#undef VELTRANA_OPERATION_ERROR

APIError APIError::httpFailure(Operation operation, int status, std::optional<QString> serviceCode)
{
    // The text must be built before serviceCode is moved into the error below. The two strings are
    // filled in one pass and the status takes the remaining marker: create, "Busy" and 503 give
    // "Xbox Cloud create failed with Busy (HTTP 503)."
    APIError error(Kind::httpFailure,
                   serviceCode ? QStringLiteral("Xbox Cloud %1 failed with %2 (HTTP %3).").arg(rawValue(operation), *serviceCode).arg(status)
                               : QStringLiteral("Xbox Cloud %1 failed with HTTP %2.").arg(rawValue(operation)).arg(status));
    error.m_operation = operation;
    error.m_status = status;
    error.m_serviceCode = std::move(serviceCode);
    return error;
}

APIError APIError::sessionFailed(std::optional<QString> serviceCode)
{
    // As in httpFailure, the code is read for the text first and moved afterwards. Without a code
    // the sentence simply ends earlier.
    APIError error(Kind::sessionFailed, serviceCode ? QStringLiteral("Xbox Cloud session provisioning failed with %1.").arg(*serviceCode)
                                                    : QStringLiteral("Xbox Cloud session provisioning failed."));
    error.m_serviceCode = std::move(serviceCode);
    return error;
}

APIError APIError::unsupportedState(const QString &value)
{
    APIError error(Kind::unsupportedState, QStringLiteral("Xbox Cloud returned unsupported session state %1.").arg(value));
    // Keeps the bare state value, whereas the exception text wraps it in a sentence.
    error.m_message = value;
    return error;
}

APIError APIError::pollingTimedOut(qint64 count)
{
    APIError error(Kind::pollingTimedOut,
                   QStringLiteral("Xbox Cloud session provisioning did not finish after %1 state requests.").arg(count));
    // The number of state requests stays available as a number, so callers need not parse it out
    // of the text.
    error.m_count = count;
    return error;
}

APIError APIError::invalidPollingPolicy()
{
    return {Kind::invalidPollingPolicy, QStringLiteral("Xbox Cloud polling policy is invalid.")};
}

APIError APIError::unknownSession()
{
    return {Kind::unknownSession, QStringLiteral("Xbox Cloud session is no longer active.")};
}

APIError APIError::transferTokenUnavailable()
{
    return {Kind::transferTokenUnavailable, QStringLiteral("Xbox Cloud could not obtain the Microsoft session transfer token.")};
}

// ---- Text rules ---------------------------------------------------------------------------------

bool isCleanText(const QString &text, qsizetype maximumCharacters)
{
    // Empty text fails, so a required field cannot be passed as blank. The maximum is inclusive
    // and counted by characterCount, not in bytes.
    return !text.isEmpty() && characterCount(text) <= maximumCharacters && !containsControlCharacter(text);
}

// Reduces a service path to a relative form without outer slashes, or returns nullopt if it breaks
// a rule. "/v1/sessions/abc/" becomes "v1/sessions/abc", so paths that differ just in outer
// slashes compare equal.
std::optional<QString> normalizedSessionPath(const QString &path)
{
    qsizetype begin = 0;
    qsizetype end = path.size();
    // Both loops stop when the bounds meet, so a path made of slashes alone becomes empty and is
    // refused below.
    while (begin < end && path.at(begin) == QLatin1Char('/'))
        ++begin;
    while (end > begin && path.at(end - 1) == QLatin1Char('/'))
        --end;
    const QString trimmed = path.mid(begin, end - begin);
    if (trimmed.isEmpty() || characterCount(trimmed) > 512)
        return std::nullopt;
    // These characters could turn a relative path into something with a scheme, a query or a
    // fragment once it is joined to a base URL.
    for (const QChar forbidden : {QLatin1Char(':'), QLatin1Char('?'), QLatin1Char('#'), QLatin1Char('\\')})
        if (trimmed.contains(forbidden))
            return std::nullopt;
    const QStringList pieces = trimmed.split(QLatin1Char('/'));
    if (pieces.size() > 16)
        return std::nullopt;
    // An empty piece comes from a doubled slash inside the path. The dot pieces need their own
    // test because the dot is in the permitted alphabet, and URL resolution would treat them as
    // steps through the hierarchy.
    for (const QString &piece : pieces)
        if (piece.isEmpty() || piece == QLatin1String(".") || piece == QLatin1String("..") || characterCount(piece) > 128
            || !isAlphanumericOr(piece, u"-._"))
            return std::nullopt;
    return trimmed;
}

// Makes service text fit for messages by replacing each disallowed scalar with one underscore,
// after cutting it to 128 characters. "Bad Code!" becomes "Bad_Code_". The result is never empty,
// since empty input yields "unrecognized".
QString sanitizedServiceValue(const QString &value)
{
    QString result;
    allScalars(firstCharacters(value, 128), [&result](char32_t scalar) {
        // The range test must come before the narrowing to char16_t. Without it U+1002D would be
        // cut to 0x2D and pass as a hyphen.
        const bool allowed = isAlphanumericScalar(scalar)
                             || (scalar < 0x80 && QStringView(u"-._:/").contains(QChar(char16_t(scalar))));
        if (allowed)
            result += QString::fromUcs4(&scalar, 1);
        else
            result += QLatin1Char('_');
        return true;
    });
    return result.isEmpty() ? QStringLiteral("unrecognized") : result;
}

// Looks for the service's own code in an error body. Finding none is a normal result, which
// httpFailure and sessionFailed accept as an absent code.
std::optional<QString> sessionServiceErrorCode(const QByteArray &body)
{
    std::optional<QString> code;
    std::optional<QString> detailsCode;
    try {
        const QJsonObject object = json::parseObject(body, QStringLiteral("error"));
        code = json::optionalString(object, u"code");
        if (const auto details = json::optionalObject(object, u"errorDetails"))
            detailsCode = json::optionalString(*details, u"code", QStringLiteral("errorDetails"));
    } catch (const JSONDecodeError &) {
        // A body that cannot be decoded gives no code instead of a second error, so the failure
        // being reported is not replaced by a parsing problem.
        return std::nullopt;
    }
    // The nested code wins over the top-level one: with code "A" and errorDetails.code "B" the
    // result is "B".
    if (detailsCode)
        return sanitizedServiceValue(*detailsCode);
    if (code)
        return sanitizedServiceValue(*code);
    return std::nullopt;
}

// Accepts a host with or without a scheme and rebuilds the URL from its parts, so that nothing
// from the input but the host survives in the result. Anything it refuses raises the same
// invalidAccessContext error.
QUrl normalizedServiceBaseURL(const QString &text)
{
    const APIError invalid = APIError::invalidAccessContext(APIError::invalidServiceURLMessage);
    // The scheme is added before parsing, because a bare host would otherwise be read as a
    // relative path and leave the host empty.
    const QString withScheme = text.contains(QLatin1String("://")) ? text : QStringLiteral("https://") + text;
    const QUrl url(withScheme, QUrl::StrictMode);
    // The base must be https within the Xbox Live domain, without credentials, query or fragment.
    // An absent port is -1 in QUrl, so that and an explicit 443 are both accepted.
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || !isURLWithinDomain(url, domains::xboxLive)
        || !url.userName().isEmpty() || !url.password().isEmpty() || (url.port() != -1 && url.port() != 443)
        || url.hasQuery() || url.hasFragment())
        throw invalid;
    // A lone slash counts as no path. A longer path is refused, not dropped, so a wrong base
    // address shows up at once.
    const QString path = url.path(QUrl::FullyEncoded);
    if (!path.isEmpty() && path != QLatin1String("/"))
        throw invalid;
    QUrl result;
    result.setScheme(QStringLiteral("https"));
    result.setHost(url.host().toLower());
    // 443 is the scheme's own port: written out it would make every signalling context of the
    // session fail the endpoint rule, which allows no explicit port.
    if (url.port() != -1 && url.port() != 443)
        result.setPort(url.port());
    return result;
}

std::optional<XboxCloudJSONValue> parseJSONValue(const QByteArray &bytes)
{
    // Wrapping in an array lets the one strict parser read scalars too.
    const auto document = json::tryParseDocument(QByteArray("[") + bytes + QByteArray("]"));
    // Exactly one element is required. Empty input becomes "[]" with none and "1,2" becomes an
    // array of two, so both are refused, while "true" yields the single value true.
    if (!document || !document->isArray() || document->array().size() != 1)
        return std::nullopt;
    return document->array().at(0);
}

// The overrides may arrive as a JSON value or as a string holding JSON text. A string is unwrapped
// by one level, so the text {"a":1} becomes an object; an absent or non-string value is returned
// unchanged.
std::optional<XboxCloudJSONValue> normalizedConfigOverrides(const std::optional<XboxCloudJSONValue> &value)
{
    if (!value || !value->isString())
        return value;
    const QByteArray bytes = value->toString().toUtf8();
    // The limit is measured in UTF-8 bytes and tested before parsing, so oversized text costs no
    // parsing work. Exactly 1048576 bytes still pass.
    if (bytes.size() > 1048576)
        throw APIError::invalidPayload(Operation::configuration);
    const auto parsed = parseJSONValue(bytes);
    // Text that is not JSON fails the whole configuration instead of being kept as a plain string.
    if (!parsed)
        throw APIError::invalidPayload(Operation::configuration);
    return parsed;
}

// ---- Records ------------------------------------------------------------------------------------

void XboxCloudSessionLaunchSettings::validate() const
{
    // All bounds are inclusive. The time zone offset may be up to 1440 minutes, one full day, in
    // either direction, and highContrast must be 0, 1 or 2.
    const bool valid = isCleanText(nanoVersion, 128) && isCleanText(locale, 64) && isCleanText(sdkType, 32)
                       && isCleanText(osName, 64) && timezoneOffsetMinutes >= -1440 && timezoneOffsetMinutes <= 1440
                       && highContrast >= 0 && highContrast <= 2;
    if (!valid)
        throw APIError::invalidLaunchRequest(APIError::invalidLaunchSettingsMessage);
}

// The keys must match those in fromJson, which requires every one of them. This form writes
// magnifier even when it is false, unlike the create body.
QJsonObject XboxCloudSessionLaunchSettings::toJson() const
{
    return {{QStringLiteral("nanoVersion"), nanoVersion},
            {QStringLiteral("enableTextToSpeech"), enableTextToSpeech},
            {QStringLiteral("magnifier"), magnifier},
            {QStringLiteral("highContrast"), highContrast},
            {QStringLiteral("locale"), locale},
            {QStringLiteral("useIceConnection"), useIceConnection},
            {QStringLiteral("timezoneOffsetMinutes"), timezoneOffsetMinutes},
            {QStringLiteral("sdkType"), sdkType},
            {QStringLiteral("osName"), osName},
            {QStringLiteral("enableOptionalDataCollection"), enableOptionalDataCollection}};
}

XboxCloudSessionLaunchSettings XboxCloudSessionLaunchSettings::fromJson(const QJsonObject &o)
{
    // The values are matched to members by position. Swapping two neighbours of the same type,
    // such as sdkType and osName, would still compile and silently exchange them. Ranges are not
    // checked here; that is the work of validate.
    return {json::requireString(o, u"nanoVersion"),   json::requireBool(o, u"enableTextToSpeech"),
            json::requireBool(o, u"magnifier"),       json::requireInt64(o, u"highContrast"),
            json::requireString(o, u"locale"),        json::requireBool(o, u"useIceConnection"),
            json::requireInt64(o, u"timezoneOffsetMinutes"), json::requireString(o, u"sdkType"),
            json::requireString(o, u"osName"),        json::requireBool(o, u"enableOptionalDataCollection")};
}

QString XboxCloudDeviceInformation::description() const
{
    // Prints three identifying fields and leaves out the rest, including the SDK install ID.
    return QStringLiteral("XboxCloudDeviceInformation(app: %1, platform: %2, model: %3)").arg(clientAppID, platformType, model);
}

QJsonObject XboxCloudDeviceInformation::toJson() const
{
    // These key names pair with fromJson and differ from the service header, which spells for
    // instance clientAppId and nests its groups.
    return {{QStringLiteral("clientAppID"), clientAppID},
            {QStringLiteral("clientAppType"), clientAppType},
            {QStringLiteral("clientAppVersion"), clientAppVersion},
            {QStringLiteral("clientSDKVersion"), clientSDKVersion},
            {QStringLiteral("sdkInstallID"), sdkInstallID},
            {QStringLiteral("make"), make},
            {QStringLiteral("model"), model},
            {QStringLiteral("platformType"), platformType},
            {QStringLiteral("sdkType"), sdkType},
            {QStringLiteral("operatingSystemName"), operatingSystemName},
            {QStringLiteral("operatingSystemVersion"), operatingSystemVersion},
            {QStringLiteral("operatingSystemPlatform"), operatingSystemPlatform},
            {QStringLiteral("browserName"), browserName},
            {QStringLiteral("browserVersion"), browserVersion},
            {QStringLiteral("displayWidthInPixels"), displayWidthInPixels},
            {QStringLiteral("displayHeightInPixels"), displayHeightInPixels},
            {QStringLiteral("pixelDensity"), pixelDensity}};
}

// Every key is required, so adding a field here makes records written without it fail to decode.
// Pixel counts are read as integers and the density as a double.
XboxCloudDeviceInformation XboxCloudDeviceInformation::fromJson(const QJsonObject &o)
{
    XboxCloudDeviceInformation d;
    d.clientAppID = json::requireString(o, u"clientAppID");
    d.clientAppType = json::requireString(o, u"clientAppType");
    d.clientAppVersion = json::requireString(o, u"clientAppVersion");
    d.clientSDKVersion = json::requireString(o, u"clientSDKVersion");
    d.sdkInstallID = json::requireString(o, u"sdkInstallID");
    d.make = json::requireString(o, u"make");
    d.model = json::requireString(o, u"model");
    d.platformType = json::requireString(o, u"platformType");
    d.sdkType = json::requireString(o, u"sdkType");
    d.operatingSystemName = json::requireString(o, u"operatingSystemName");
    d.operatingSystemVersion = json::requireString(o, u"operatingSystemVersion");
    d.operatingSystemPlatform = json::requireString(o, u"operatingSystemPlatform");
    d.browserName = json::requireString(o, u"browserName");
    d.browserVersion = json::requireString(o, u"browserVersion");
    d.displayWidthInPixels = json::requireInt64(o, u"displayWidthInPixels");
    d.displayHeightInPixels = json::requireInt64(o, u"displayHeightInPixels");
    d.pixelDensity = json::requireDouble(o, u"pixelDensity");
    return d;
}

// Matching is exact and case-sensitive: "Provisioned" is known, while "provisioned" becomes
// unknown with its text kept.
XboxCloudSessionState XboxCloudSessionState::fromServiceValue(const QString &value)
{
    static const QHash<QString, Kind> known{{QStringLiteral("WaitingForResources"), Kind::waitingForResources},
                                            {QStringLiteral("ReadyToConnect"), Kind::readyToConnect},
                                            {QStringLiteral("Provisioning"), Kind::provisioning},
                                            {QStringLiteral("Provisioned"), Kind::provisioned},
                                            {QStringLiteral("Failed"), Kind::failed}};
    const auto it = known.constFind(value);
    if (it != known.cend())
        return {*it, {}};
    // An unfamiliar state is returned rather than thrown, leaving the decision to the caller. Its
    // text is reduced first because description prints it.
    return {Kind::unknown, sanitizedServiceValue(value)};
}

QString XboxCloudSessionState::name() const
{
    switch (kind) {
    case Kind::waitingForResources:
        return QStringLiteral("WaitingForResources");
    case Kind::readyToConnect:
        return QStringLiteral("ReadyToConnect");
    case Kind::provisioning:
        return QStringLiteral("Provisioning");
    case Kind::provisioned:
        return QStringLiteral("Provisioned");
    case Kind::failed:
        return QStringLiteral("Failed");
    // Unknown shares the final return with any value outside the enumerators. The service's own
    // text is added by description, not here.
    case Kind::unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

QString XboxCloudSessionState::description() const
{
    return kind == Kind::unknown ? QStringLiteral("Unknown(%1)").arg(unknownValue) : name();
}

// Checks ranges and text after decoding; fromJson checks just types and presence. An absent
// optional field passes its own test, but the record as a whole needs at least one address.
void XboxCloudServerDetails::validate() const
{
    const auto fail = [] { throw APIError::invalidPayload(Operation::configuration); };
    // An absent port is accepted. Port 0 is refused, so a present port lies between 1 and 65535.
    const auto portOK = [](const std::optional<qint64> &port) { return !port || (*port >= 1 && *port <= 65535); };
    if ((ipV4Address && !isCleanText(*ipV4Address, 512)) || (ipV6Address && !isCleanText(*ipV6Address, 512)))
        fail();
    if (uriPathAndQuery && !isCleanText(*uriPathAndQuery, 2048))
        fail();
    // Either address family is enough, but with neither there would be no server to connect to.
    if (!ipV4Address && !ipV6Address)
        fail();
    if (!portOK(ipV4Port) || !portOK(ipV6Port))
        fail();
    if (srtp && !isCleanText(srtp->key, 16384))
        fail();
    if (stunServerAddresses) {
        // The count is tested before the entries, which bounds the loop to 32 addresses. An empty
        // list passes.
        if (stunServerAddresses->size() > 32)
            fail();
        for (const QString &address : *stunServerAddresses)
            if (!isCleanText(address, 512))
                fail();
    }
}

// Shows whether addresses and the SRTP key exist but not their values, so they do not reach a log
// through this text. An absent STUN list and an empty one both print 0.
QString XboxCloudServerDetails::description() const
{
    const QString present = QStringLiteral("present");
    const QString nil = QStringLiteral("nil");
    return QStringLiteral("XboxCloudServerDetails(ipV4: %1, ipV6: %2, srtp: %3, stunServers: %4)")
        .arg(ipV4Address ? present : nil, ipV6Address ? present : nil, srtp ? QStringLiteral("<redacted>") : nil)
        .arg(stunServerAddresses ? stunServerAddresses->size() : 0);
}

// Absent fields are left out instead of being written as null. Unlike description, this output
// contains the real SRTP key, so it should not be used for logging.
QJsonObject XboxCloudServerDetails::toJson() const
{
    QJsonObject object;
    if (ipV4Address)
        object.insert(QStringLiteral("ipV4Address"), *ipV4Address);
    if (ipV4Port)
        object.insert(QStringLiteral("ipV4Port"), *ipV4Port);
    if (ipV6Address)
        object.insert(QStringLiteral("ipV6Address"), *ipV6Address);
    if (ipV6Port)
        object.insert(QStringLiteral("ipV6Port"), *ipV6Port);
    if (srtp)
        object.insert(QStringLiteral("srtp"), QJsonObject{{QStringLiteral("key"), srtp->key}});
    if (uriPathAndQuery)
        object.insert(QStringLiteral("uriPathAndQuery"), *uriPathAndQuery);
    if (stunServerAddresses)
        object.insert(QStringLiteral("stunServerAddresses"), QJsonArray::fromStringList(*stunServerAddresses));
    return object;
}

// The path argument is the record's place in the enclosing document and is passed on so that a
// decoding error can name the failing member.
XboxCloudServerDetails XboxCloudServerDetails::fromJson(const QJsonObject &o, const QString &path)
{
    XboxCloudServerDetails details;
    details.ipV4Address = json::optionalString(o, u"ipV4Address", path);
    details.ipV4Port = json::optionalInt64(o, u"ipV4Port", path);
    details.ipV6Address = json::optionalString(o, u"ipV6Address", path);
    details.ipV6Port = json::optionalInt64(o, u"ipV6Port", path);
    // The srtp object may be missing, but once it is present its key is required.
    if (const auto srtp = json::optionalObject(o, u"srtp", path))
        details.srtp = XboxCloudSRTPDetails{json::requireString(*srtp, u"key", json::memberPath(path, u"srtp"))};
    details.uriPathAndQuery = json::optionalString(o, u"uriPathAndQuery", path);
    if (const auto stun = json::optionalArray(o, u"stunServerAddresses", path)) {
        QStringList addresses;
        for (const QJsonValue &address : *stun) {
            // One entry of the wrong type fails the whole list, so a caller does not get a
            // shortened list without notice.
            if (!address.isString())
                throw JSONDecodeError(json::memberPath(path, u"stunServerAddresses"), QStringLiteral("not a string"));
            addresses << address.toString();
        }
        // Assigned inside the branch so that a missing list stays absent while an empty list stays
        // present; toJson keeps that difference.
        details.stunServerAddresses = addresses;
    }
    return details;
}

QString XboxCloudSessionConfiguration::description() const
{
    // The overrides are shown as present or nil without their content, and the server details
    // print through their own redacting description.
    return QStringLiteral("XboxCloudSessionConfiguration(serverDetails: %1, keepAlivePulse: %2, clientStreamingConfigOverrides: %3)")
        .arg(serverDetails.description(), QString::number(keepAlivePulse),
             clientStreamingConfigOverrides ? QStringLiteral("<redacted>") : QStringLiteral("nil"));
}

// ---- Bodies -------------------------------------------------------------------------------------

QByteArray XboxCloudCreateSessionBody::encode() const
{
    // An ordered object is used in place of QJsonObject, which sorts its keys, so the order of
    // these inserts matters for the bytes sent.
    json::OrderedJsonObject settingsObject;
    settingsObject.insert(QStringLiteral("nanoVersion"), settings.nanoVersion);
    settingsObject.insert(QStringLiteral("enableTextToSpeech"), settings.enableTextToSpeech);
    // The key is sent when the magnifier is on and omitted when it is off, not written as false.
    if (settings.magnifier)
        settingsObject.insert(QStringLiteral("magnifier"), true);
    settingsObject.insert(QStringLiteral("highContrast"), settings.highContrast);
    settingsObject.insert(QStringLiteral("locale"), settings.locale);
    settingsObject.insert(QStringLiteral("useIceConnection"), settings.useIceConnection);
    settingsObject.insert(QStringLiteral("timezoneOffsetMinutes"), settings.timezoneOffsetMinutes);
    // The SDK type and operating system name come from the profile. The fields of the same names
    // in settings do not reach this body, so changing them there has no effect on the request.
    settingsObject.insert(QStringLiteral("sdkType"), profile.launchSDKType);
    settingsObject.insert(QStringLiteral("osName"), profile.launchOSName);
    json::OrderedJsonArray fallbacks;
    for (const QString &name : fallbackRegionNames)
        fallbacks.append(name);
    const json::OrderedJsonObject body{{QStringLiteral("titleId"), titleId},
                                       {QStringLiteral("systemUpdateGroup"), systemUpdateGroup},
                                       {QStringLiteral("settings"), settingsObject},
                                       {QStringLiteral("serverId"), QString()},
                                       {QStringLiteral("fallbackRegionNames"), fallbacks},
                                       {QStringLiteral("clientSessionId"), clientSessionId}};
    const auto bytes = json::writeOrderedJson(body);
    // The writer reports failure by returning no value; that becomes an error here, so an
    // incomplete body is not sent.
    if (!bytes)
        throw APIError::invalidPayload(Operation::create);
    return *bytes;
}

QByteArray encodeConnectBody(const QString &userToken)
{
    // The token becomes the body's single member. Going through the writer gives it proper JSON
    // escaping, which joining strings by hand would not.
    const auto bytes = json::writeOrderedJson(json::OrderedJsonObject{{QStringLiteral("userToken"), userToken}});
    if (!bytes)
        throw APIError::invalidPayload(Operation::connect);
    return *bytes;
}

// Builds the JSON text of the device header in two steps: one flat identity is chosen first, then
// spread over the nested groups the service expects.
QByteArray deviceInformationHeader(const XboxCloudDeviceInformation &device, const XboxCloudSessionCompatibilityProfile &profile)
{
    // Filled by position, with many neighbouring strings, so the order must follow the identity's
    // members; a swapped pair would compile and be sent under the wrong keys.
    XboxCloudSessionDeviceIdentity identity{device.clientAppID,
                                            device.clientAppType,
                                            device.clientAppVersion,
                                            device.clientSDKVersion,
                                            device.browserName,
                                            device.browserVersion,
                                            device.make,
                                            device.model,
                                            device.platformType,
                                            device.sdkType,
                                            device.operatingSystemName,
                                            device.operatingSystemVersion,
                                            device.operatingSystemPlatform,
                                            device.displayWidthInPixels,
                                            device.displayHeightInPixels,
                                            device.pixelDensity};
    // A profile identity replaces the device's values as a whole, with no merging field by field.
    // The install ID is the exception: it is read from the device below in either case.
    if (profile.deviceIdentity)
        identity = *profile.deviceIdentity;
    using json::OrderedJsonObject;
    const OrderedJsonObject environment{{QStringLiteral("clientAppId"), identity.clientAppID},
                                        {QStringLiteral("clientAppType"), identity.clientAppType},
                                        {QStringLiteral("clientAppVersion"), identity.clientAppVersion},
                                        {QStringLiteral("clientSdkVersion"), identity.clientSDKVersion},
                                        {QStringLiteral("httpEnvironment"), QStringLiteral("prod")},
                                        {QStringLiteral("sdkInstallId"), device.sdkInstallID}};
    // The one density value serves both axes, so a device with 96 sends dpiX 96 and dpiY 96.
    const OrderedJsonObject displayInfo{
        {QStringLiteral("dimensions"),
         OrderedJsonObject{{QStringLiteral("heightInPixels"), identity.displayHeightInPixels},
                           {QStringLiteral("widthInPixels"), identity.displayWidthInPixels}}},
        {QStringLiteral("pixelDensity"),
         OrderedJsonObject{{QStringLiteral("dpiX"), identity.pixelDensity}, {QStringLiteral("dpiY"), identity.pixelDensity}}}};
    const OrderedJsonObject dev{
        {QStringLiteral("displayInfo"), displayInfo},
        {QStringLiteral("browser"),
         OrderedJsonObject{{QStringLiteral("browserName"), identity.browserName},
                           {QStringLiteral("browserVersion"), identity.browserVersion}}},
        {QStringLiteral("hw"),
         OrderedJsonObject{{QStringLiteral("make"), identity.hardwareMake},
                           {QStringLiteral("model"), identity.hardwareModel},
                           {QStringLiteral("platformType"), identity.platformType},
                           {QStringLiteral("sdkType"), identity.sdkType}}},
        {QStringLiteral("os"),
         OrderedJsonObject{{QStringLiteral("name"), identity.operatingSystemName},
                           {QStringLiteral("ver"), identity.operatingSystemVersion},
                           {QStringLiteral("platform"), identity.operatingSystemPlatform}}}};
    const OrderedJsonObject header{{QStringLiteral("appInfo"), OrderedJsonObject{{QStringLiteral("env"), environment}}},
                                   {QStringLiteral("dev"), dev}};
    const auto bytes = json::writeOrderedJson(header);
    if (!bytes)
        throw APIError::invalidPayload(Operation::create);
    // The size is that of the encoded bytes, and exactly 16384 is accepted. The error blames the
    // access context, not the payload, because the device data in it caused the excess.
    if (bytes->size() > 16384)
        throw APIError::invalidAccessContext(APIError::deviceInformationTooLargeMessage);
    return *bytes;
}

namespace {

// Runs a decoding step and turns JSONDecodeError into the operation's invalidPayload, so callers
// handle one error type. Other exceptions pass through unchanged, and the return type follows from
// the callable.
template <typename F>
auto decodeOrFail(Operation operation, F &&decode)
{
    try {
        return decode();
    } catch (const JSONDecodeError &) {
        throw APIError::invalidPayload(operation);
    }
}

} // namespace

QString decodeCreateSessionResponse(const QByteArray &body)
{
    const QString path = decodeOrFail(Operation::create, [&] {
        return json::requireString(json::parseObject(body, QStringLiteral("create")), u"sessionPath");
    });
    // A path that is valid JSON text but breaks the path rules counts as a bad payload, just like
    // a missing one.
    const auto normalized = normalizedSessionPath(path);
    if (!normalized)
        throw APIError::invalidPayload(Operation::create);
    return *normalized;
}

// Decodes and checks one poll answer but leaves the state as text;
// XboxCloudSessionState::fromServiceValue gives it meaning.
XboxCloudStateResponse decodeStateResponse(const QByteArray &body)
{
    XboxCloudStateResponse response = decodeOrFail(Operation::state, [&] {
        const QJsonObject o = json::parseObject(body, QStringLiteral("state"));
        XboxCloudStateResponse r;
        r.state = json::requireString(o, u"state");
        r.transferUri = json::optionalString(o, u"transferUri");
        r.estimatedTotalWaitTimeInSeconds = json::optionalDouble(o, u"estimatedTotalWaitTimeInSeconds");
        r.code = json::optionalString(o, u"code");
        // Both codes are kept separately here, unlike in sessionServiceErrorCode, so the caller
        // can choose between them.
        if (const auto details = json::optionalObject(o, u"errorDetails"))
            r.errorDetailsCode = json::optionalString(*details, u"code", QStringLiteral("errorDetails"));
        return r;
    });
    const auto &estimate = response.estimatedTotalWaitTimeInSeconds;
    // The estimate may be absent, otherwise it must lie between 0 and 86400 seconds, one day. The
    // finiteness test is needed because NaN compares false with both bounds and would slip past
    // them.
    if (response.state.isEmpty() || (estimate && (!std::isfinite(*estimate) || *estimate < 0 || *estimate > 86400)))
        throw APIError::invalidPayload(Operation::state);
    return response;
}

XboxCloudSessionConfiguration decodeConfigurationResponse(const QByteArray &body)
{
    XboxCloudSessionConfiguration configuration = decodeOrFail(Operation::configuration, [&] {
        const QJsonObject o = json::parseObject(body, QStringLiteral("configuration"));
        XboxCloudSessionConfiguration c;
        c.serverDetails = XboxCloudServerDetails::fromJson(json::requireObject(o, u"serverDetails"), QStringLiteral("serverDetails"));
        c.keepAlivePulse = json::requireDouble(o, u"keepAlivePulseInSeconds");
        // Read without a typed helper because the overrides may be of any JSON type. A missing
        // member and an explicit null both leave the field empty.
        const QJsonValue overrides = o.value(QStringLiteral("clientStreamingConfigOverrides"));
        if (!overrides.isUndefined() && !overrides.isNull())
            c.clientStreamingConfigOverrides = overrides;
        return c;
    });
    // The pulse must be above 0 and at most 3600 seconds, so 0 is refused and 3600 accepted. A
    // zero interval would leave no pause between keep-alives.
    if (!std::isfinite(configuration.keepAlivePulse) || configuration.keepAlivePulse <= 0 || configuration.keepAlivePulse > 3600)
        throw APIError::invalidPayload(Operation::configuration);
    // These steps stand outside decodeOrFail because they already throw invalidPayload for the
    // configuration operation. The configuration is returned once the server details have passed
    // and string overrides have been unwrapped.
    configuration.serverDetails.validate();
    configuration.clientStreamingConfigOverrides = normalizedConfigOverrides(configuration.clientStreamingConfigOverrides);
    return configuration;
}

} // namespace veltrana::xbox
