/*
 * Converts between the signalling documents and their bytes, without keeping state between calls.
 * For sending, the two envelope functions build the request bodies. For receiving,
 * exchangeReplyPayload unwraps the reply first, and its result is what acceptedAnswer or
 * decodeRemoteCandidates expects. An accepted answer still carries the versions as the service
 * sent them; validated() then narrows them to what both sides can use. Sizes are counted in UTF-8
 * bytes, not in characters.
 */
#include "VeltranaPhone/xbox/session/XboxCloudSignalingWireFormat.h"

#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/JsonWriter.h"
#include "VeltranaPhone/model/XboxTextRules.h"
#include "VeltranaPhone/xbox/session/XboxCloudCompatibilityProfile.h"
#include "VeltranaPhone/xbox/session/XboxCloudSignalingContext.h"
#include "VeltranaPhone/xbox/session/XboxServiceRules.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace veltrana::xbox {

namespace {

// Being noreturn, it can end a function that must return a value, and code after a failed check
// may rely on the optional being filled.
[[noreturn]] void invalidPayload()
{
    throw XboxCloudSignalingError(XboxCloudSignalingError::Kind::invalidPayload);
}

std::optional<QJsonDocument> parseBounded(const QByteArray &bytes)
{
    // The size is tested before parsing, so the parser is not run on an oversized body. Empty,
    // oversized and malformed input all look the same to the caller.
    if (bytes.isEmpty() || bytes.size() > maximumSignalingBodyBytes)
        return std::nullopt;
    return json::tryParseDocument(bytes);
}

template <typename F>
auto decodeOrInvalid(F &&decode)
{
    // Only JSONDecodeError is translated; any other exception from the callable passes through
    // unchanged.
    try {
        return decode();
    } catch (const JSONDecodeError &) {
        invalidPayload();
    }
}

} // namespace

QByteArray XboxCloudICECandidate::encode() const
{
    json::OrderedJsonObject object;
    object.insert(QStringLiteral("candidate"), candidate);
    if (sdpMid)
        object.insert(QStringLiteral("sdpMid"), *sdpMid);
    // This tests presence, not value: an index of 0 is written, and so is an empty sdpMid.
    if (sdpMLineIndex)
        object.insert(QStringLiteral("sdpMLineIndex"), *sdpMLineIndex);
    if (routingPreference)
        object.insert(QStringLiteral("routingPreference"), *routingPreference);
    const auto bytes = json::writeOrderedJson(object);
    if (!bytes)
        invalidPayload();
    return *bytes;
}

XboxCloudICECandidate XboxCloudICECandidate::fromJson(const QJsonObject &o)
{
    // The values fill the struct by position. sdpMid and routingPreference have the same type, so
    // swapping them would still compile.
    return {json::requireString(o, u"candidate"), json::optionalString(o, u"sdpMid"), json::optionalInt64(o, u"sdpMLineIndex"),
            json::optionalString(o, u"routingPreference")};
}

QByteArray XboxCloudSDPAnswer::encode() const
{
    json::OrderedJsonObject object{{QStringLiteral("status"), status}, {QStringLiteral("sdpType"), sdpType}, {QStringLiteral("sdp"), sdp}};
    // Pointers to the members avoid copying the optionals. The keys are the wire names and must
    // match those read in fromJson.
    const std::pair<const char *, const std::optional<qint64> *> versions[] = {
        {"chatStream", &chatStream}, {"control", &control}, {"input", &input}, {"unreliableinput", &unreliableinput},
        {"reliableinput", &reliableinput}, {"message", &message}, {"chat", &chat}};
    // The first dereference reaches the optional and the second its number, so a version of 0 is
    // still written.
    for (const auto &[key, value] : versions)
        if (*value)
            object.insert(QString::fromLatin1(key), **value);
    const auto bytes = json::writeOrderedJson(object);
    if (!bytes)
        invalidPayload();
    return *bytes;
}

XboxCloudSDPAnswer XboxCloudSDPAnswer::fromJson(const QJsonObject &o)
{
    // Seven neighbouring fields share one type, so this order must follow the struct's
    // declaration; a mix-up would compile and put versions on the wrong channels.
    return {json::requireString(o, u"status"),
            json::requireString(o, u"sdpType"),
            json::requireString(o, u"sdp"),
            json::optionalInt64(o, u"chatStream"),
            json::optionalInt64(o, u"control"),
            json::optionalInt64(o, u"input"),
            json::optionalInt64(o, u"unreliableinput"),
            json::optionalInt64(o, u"reliableinput"),
            json::optionalInt64(o, u"message"),
            json::optionalInt64(o, u"chat")};
}

namespace {

using Range = XboxCloudSDPConfiguration::VersionRange;

bool accepted(const std::optional<qint64> &version, const Range &offered, const Range &supported)
{
    // Presence is tested first because reading an empty optional is undefined. With 1 to 9 offered
    // and 4 to 6 supported, version 5 is accepted and 8 is not.
    return version && offered.contains(*version) && supported.contains(*version);
}

} // namespace

XboxCloudInputTransportMode XboxCloudSDPAnswer::inputTransportMode(const XboxCloudSDPConfiguration &offered) const
{
    const XboxCloudSDPConfiguration &supported = XboxCloudCompatibilityProfile::production().signalingConfiguration;
    const bool unreliableOK = accepted(unreliableinput, offered.unreliableinput, supported.unreliableinput);
    const bool reliableOK = accepted(reliableinput, offered.reliableinput, supported.reliableinput);
    // The newer-style pair counts only as a whole. If just one half is accepted, the choice falls
    // to the single input channel below. The reliable version is the first argument.
    if (unreliableOK && reliableOK)
        return XboxCloudInputTransportMode::unreliable(*reliableinput, *unreliableinput);
    if (accepted(input, offered.input, supported.input))
        return XboxCloudInputTransportMode::legacy(*input);
    // No mode fits from here on, so the error names the first version that was refused, in the
    // order unreliable, reliable, input.
    if (unreliableinput && !unreliableOK)
        throw XboxCloudWebRTCTransportError::unsupportedInputVersion(*unreliableinput);
    if (reliableinput && !reliableOK)
        throw XboxCloudWebRTCTransportError::unsupportedInputVersion(*reliableinput);
    // No further test is needed: an accepted input version would have returned above.
    if (input)
        throw XboxCloudWebRTCTransportError::unsupportedInputVersion(*input);
    // Reached when nothing was refused but no mode is complete, for example an accepted
    // unreliableinput with neither reliableinput nor input present.
    throw XboxCloudWebRTCTransportError(XboxCloudWebRTCTransportError::Kind::missingInputTransport);
}

XboxCloudSDPAnswer XboxCloudSDPAnswer::validated(const XboxCloudSDPConfiguration &offered) const
{
    // The same conditions as in acceptedAnswer, but reported as invalidPayload rather than as a
    // rejection.
    if (status != QLatin1String("success") || sdpType != QLatin1String("answer") || sdp.isEmpty())
        invalidPayload();
    const XboxCloudInputTransportMode mode = inputTransportMode(offered);
    const XboxCloudSDPConfiguration &supported = XboxCloudCompatibilityProfile::production().signalingConfiguration;
    // All versions start out empty, so the result names the channels of the chosen input mode and
    // not those of the other one.
    XboxCloudSDPAnswer result{status, sdpType, sdp, {}, {}, {}, {}, {}, {}, {}};
    if (mode.kind == XboxCloudInputTransportMode::Kind::unreliable) {
        result.reliableinput = mode.reliableInputVersion;
        result.unreliableinput = mode.unreliableInputVersion;
    } else {
        result.input = mode.inputVersion;
    }
    // An unusable version on these channels is dropped without an error, whereas input has to
    // yield a mode or throw.
    const auto keep = [](const std::optional<qint64> &version, const Range &offeredRange, const Range &supportedRange) {
        return accepted(version, offeredRange, supportedRange) ? version : std::nullopt;
    };
    result.chatStream = keep(chatStream, offered.chatStream, supported.chatStream);
    result.control = keep(control, offered.control, supported.control);
    result.message = keep(message, offered.message, supported.message);
    result.chat = keep(chat, offered.chat, supported.chat);
    return result;
}

QByteArray encodeSDPOfferEnvelope(qint64 requestId, const QString &sdp, const QString &correlationVector,
                                  const XboxCloudSDPConfiguration &configuration)
{
    // The SDP goes in as given; the one failure raised here is that of the writer.
    const json::OrderedJsonObject envelope{{QStringLiteral("messageType"), QStringLiteral("offer")},
                                           {QStringLiteral("requestId"), requestId},
                                           {QStringLiteral("sdp"), sdp},
                                           {QStringLiteral("cv"), correlationVector},
                                           {QStringLiteral("configuration"), configuration.toJson()}};
    const auto bytes = json::writeOrderedJson(envelope);
    if (!bytes)
        invalidPayload();
    return *bytes;
}

QByteArray encodeICEEnvelope(const QList<XboxCloudICECandidate> &candidates)
{
    // An empty list is refused here, although validateCandidates lets one pass.
    if (candidates.isEmpty() || candidates.size() > maximumCandidateCount)
        invalidPayload();
    json::OrderedJsonArray elements;
    for (const XboxCloudICECandidate &candidate : candidates) {
        // The marker is sent without its sdpMid, index or routing preference, even if they are
        // set.
        if (candidate.candidate == endOfCandidatesMarker) {
            elements.append(endOfCandidatesMarker);
            continue;
        }
        // Each candidate becomes JSON text inside a JSON string, so the receiver has to parse
        // twice. The limit applies to the inner text, before the outer writer escapes its quotes.
        const QByteArray encoded = candidate.encode();
        if (encoded.size() > maximumCandidateBytes)
            invalidPayload();
        elements.append(QString::fromUtf8(encoded));
    }
    const auto bytes = json::writeOrderedJson(json::OrderedJsonObject{{QStringLiteral("candidates"), elements}});
    if (!bytes)
        invalidPayload();
    return *bytes;
}

QByteArray exchangeReplyPayload(const QByteArray &body)
{
    const auto document = parseBounded(body);
    if (!document || !document->isObject() || !document->object().contains(QStringLiteral("exchangeResponse")))
        invalidPayload();
    const QJsonValue value = document->object().value(QStringLiteral("exchangeResponse"));
    QByteArray payload;
    // A string is taken as its unescaped content, which the next step parses as a document of its
    // own. Null, numbers and booleans fall through to the error.
    if (value.isString())
        payload = value.toString().toUtf8();
    else if (value.isObject())
        payload = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        payload = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else
        invalidPayload();
    // An empty string value ends here, while an empty object passes as "{}" and is left to the
    // decoder.
    if (payload.isEmpty() || payload.size() > maximumSignalingBodyBytes)
        invalidPayload();
    return payload;
}

XboxCloudSDPAnswer acceptedAnswer(const QByteArray &payload)
{
    const auto document = parseBounded(payload);
    if (!document || !document->isObject())
        invalidPayload();
    // A missing required field is an invalid payload, not a rejection. A status of "failed" with
    // an empty "sdp" text is rejected with "failed"; the same reply without "sdp" fails here.
    const XboxCloudSDPAnswer answer = decodeOrInvalid([&] { return XboxCloudSDPAnswer::fromJson(document->object()); });
    if (answer.status != QLatin1String("success") || answer.sdpType != QLatin1String("answer") || answer.sdp.isEmpty())
        throw XboxCloudSignalingError::rejected(answer.status);
    return answer;
}

QList<XboxCloudICECandidate> validateCandidates(const QList<XboxCloudICECandidate> &candidates)
{
    if (candidates.size() > maximumCandidateCount)
        invalidPayload();
    // Encoding serves only to measure the whole JSON object, not just the candidate text. The list
    // is returned unchanged.
    for (const XboxCloudICECandidate &candidate : candidates)
        if (candidate.encode().size() > maximumCandidateBytes)
            invalidPayload();
    return candidates;
}

QList<XboxCloudICECandidate> decodeRemoteCandidates(const QByteArray &payload)
{
    const auto document = parseBounded(payload);
    if (!document || !document->isArray())
        invalidPayload();
    const QJsonArray array = document->array();
    // Two shapes are read: an array of objects, or an array of strings that each hold an object.
    // An empty array counts as all objects and gives an empty list; a mixed one fails in the
    // string loop.
    bool allObjects = true;
    for (const QJsonValue &element : array)
        allObjects = allObjects && element.isObject();
    if (allObjects) {
        try {
            QList<XboxCloudICECandidate> candidates;
            for (const QJsonValue &element : array)
                candidates << XboxCloudICECandidate::fromJson(element.toObject());
            return validateCandidates(candidates);
        } catch (const JSONDecodeError &) {
            invalidPayload(); // not strings either
        }
    }
    // Checked before the loop so that no more than 64 strings are parsed; validateCandidates would
    // notice only afterwards.
    if (array.size() > maximumCandidateCount)
        invalidPayload();
    QList<XboxCloudICECandidate> candidates;
    for (const QJsonValue &element : array) {
        if (!element.isString())
            invalidPayload();
        const QByteArray bytes = element.toString().toUtf8();
        if (bytes.size() > maximumCandidateBytes)
            invalidPayload();
        const auto candidate = json::tryParseDocument(bytes);
        if (!candidate || !candidate->isObject())
            invalidPayload();
        candidates << decodeOrInvalid([&] { return XboxCloudICECandidate::fromJson(candidate->object()); });
    }
    // Measures the candidates again in their re-encoded form, which can differ in length from the
    // received text.
    return validateCandidates(candidates);
}

QString answerFieldSummary(const QByteArray &payload)
{
    const auto document = payload.size() <= maximumSignalingBodyBytes ? json::tryParseDocument(payload) : std::nullopt;
    if (!document || !document->isObject())
        return QStringLiteral("non-object");
    const QJsonObject object = document->object();
    QStringList parts;
    // Only presence is reported, so no SDP text reaches the log. A key holding null still counts
    // as 1.
    for (const char *key : {"status", "sdpType", "sdp", "chatStream", "control", "input", "unreliableinput", "reliableinput",
                            "message", "chat"})
        parts << QStringLiteral("%1=%2").arg(QLatin1String(key)).arg(object.contains(QLatin1String(key)) ? 1 : 0);
    return parts.join(QLatin1Char(','));
}

std::optional<QString> signalingServiceCode(const QJsonValue &value, int depth)
{
    // Depth starts at 0, so at most eight nested objects are searched. A missing member arrives as
    // an undefined value and ends here too.
    if (depth > 7 || !value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    // The object's own members come before nested ones, in this order. For {"error":{"code":404}}
    // nothing matches at first, then the nested call returns "404".
    for (const char *key : {"RtcError", "code", "errorCode", "status"}) {
        const QJsonValue member = object.value(QLatin1String(key));
        std::optional<QString> text;
        if (member.isString()) {
            text = member.toString();
        } else if (member.isBool()) {
            text = member.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        } else if (member.isDouble()) {
            const double number = member.toDouble();
            // Below 9.0e15 a double holds whole numbers exactly, and the cast to qint64 stays in
            // range, so 404.0 becomes "404". Other numbers take the general format, such as "1.5".
            text = std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.0e15
                       ? QString::number(qint64(number))
                       : QString::number(number);
        }
        // An unusable text does not end the search; the next key is tried. A number such as 1e+20
        // is passed over because "+" is not allowed.
        if (text && isValidBoundedText(*text, 128) && isAlphanumericOr(*text, u"-._"))
            return text;
    }
    // Depth first: everything under errorInfo is searched before errorDetails is looked at.
    for (const char *key : {"errorInfo", "errorDetails", "error"})
        if (auto code = signalingServiceCode(object.value(QLatin1String(key)), depth + 1))
            return code;
    return std::nullopt;
}

bool responseHasServiceCode(const QByteArray &body)
{
    const auto document = parseBounded(body);
    // An empty, oversized or unreadable body gives false rather than an exception. A usable
    // "status" counts as a code as well, even "success".
    return document && document->isObject() && signalingServiceCode(document->object()).has_value();
}

} // namespace veltrana::xbox
