/*
 * Translates between signaling JSON and typed messages. Outgoing messages are built as objects and
 * written by `writeOrThrow`, except the constant heartbeat. Incoming text goes through
 * `decodeSignalingMessage`, which reads the outer envelope and passes the peer's message to
 * `decodePayload`. That inner message is itself JSON stored as a string, so it is written and
 * parsed separately. Failures are thrown as `SignalingMessageCodecError`; no state is kept between
 * calls.
 */
#include "VeltranaPhone/gfn/stream/SignalingMessageCodec.h"

#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/JsonWriter.h"

#include <algorithm>

namespace veltrana {

namespace {

using Kind = SignalingMessageCodecError::Kind;

// A lone surrogate has no UTF-8 form; QString::toUtf8 would quietly turn it into '?'.
bool isRepresentableAsUtf8(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return false;
            // Steps over the low half, which would otherwise be taken for a lone surrogate.
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

std::optional<QString> textValue(const QJsonValue &value)
{
    // A number, null or missing key all give nothing, so callers cannot tell a wrong type from
    // absence.
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

std::optional<QJsonObject> parseObjectText(const QString &text)
{
    if (!isRepresentableAsUtf8(text))
        return std::nullopt;
    const auto document = json::tryParseDocument(text.toUtf8());
    if (!document || !document->isObject())
        return std::nullopt;
    return document->object();
}

QByteArray writeOrThrow(const QJsonObject &object)
{
    auto bytes = json::writeJson(object);
    // A failed write is reported as a text encoding error.
    if (!bytes)
        throw SignalingMessageCodecError(Kind::invalidUTF8);
    return *bytes;
}

SignalingPeerPayload decodePayload(const QJsonObject &inner)
{
    const auto type = textValue(inner.value(u"type"));
    if (type == QStringLiteral("offer")) {
        const auto sdp = textValue(inner.value(u"sdp"));
        // An offer is unusable without its SDP, so it is rejected here and not passed on as
        // unknown; `nvstSdp` may be absent.
        if (!sdp)
            throw SignalingMessageCodecError(Kind::missingField, QStringLiteral("peer_msg.msg.sdp"));
        return SignalingOfferPayload{*sdp, textValue(inner.value(u"nvstSdp"))};
    }
    // ICE candidates are recognised by this key and not by `type`, so it is tested after the
    // offer.
    if (const auto candidate = textValue(inner.value(u"candidate"))) {
        return SignalingIcePayload{*candidate, textValue(inner.value(u"sdpMid")),
                                   json::integerValue(inner.value(u"sdpMLineIndex"))};
    }
    QStringList keys = inner.keys();
    // Code-point order: QString's operator< compares UTF-16 units, which differs beyond U+FFFF.
    std::sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) {
        return a.toUcs4() < b.toUcs4();
    });
    // Unrecognised messages are no error; the caller gets the type, if there is one, and the key
    // names without their values.
    return SignalingUnknownPayload{type, keys};
}

} // namespace

QByteArray encodePeerMessage(const QJsonObject &payload, qint64 from, qint64 to, qint64 ackid)
{
    // The payload is written first because `msg` carries text, not an object: {"a":1} travels as
    // "{\"a\":1}".
    const QByteArray inner = writeOrThrow(payload);
    QJsonObject peerMessage{{QStringLiteral("from"), from},
                            {QStringLiteral("to"), to},
                            {QStringLiteral("msg"), QString::fromUtf8(inner)}};
    return writeOrThrow(QJsonObject{{QStringLiteral("peer_msg"), peerMessage},
                                    {QStringLiteral("ackid"), ackid}});
}

QByteArray encodeRegistration(qint64 ackid, qint64 peerId, const QString &peerName,
                              const QString &resolution)
{
    const QJsonObject peerInfo{{QStringLiteral("browser"), QStringLiteral("Chrome")},
                               {QStringLiteral("browserVersion"), QStringLiteral("131")},
                               {QStringLiteral("connected"), true},
                               {QStringLiteral("id"), peerId},
                               {QStringLiteral("name"), peerName},
                               {QStringLiteral("peerRole"), 1},
                               {QStringLiteral("resolution"), resolution},
                               {QStringLiteral("version"), 2}};
    return writeOrThrow(
        QJsonObject{{QStringLiteral("ackid"), ackid}, {QStringLiteral("peer_info"), peerInfo}});
}

QByteArray encodeAcknowledgement(qint64 ackid)
{
    // Uses the key `ack`, whereas `ackid` numbers a message that is being sent.
    return writeOrThrow(QJsonObject{{QStringLiteral("ack"), ackid}});
}

QByteArray encodeHeartbeat()
{
    return QByteArrayLiteral("{\"hb\":1}");
}

DecodedSignalingMessage decodeSignalingMessage(const QString &text)
{
    // Checked before conversion, which would replace a lone surrogate and hide the damage from the
    // parser.
    if (!isRepresentableAsUtf8(text))
        throw SignalingMessageCodecError(Kind::invalidUTF8);
    const auto document = json::tryParseDocument(text.toUtf8());
    if (!document || !document->isObject())
        throw SignalingMessageCodecError(Kind::malformedJSON);
    const QJsonObject root = document->object();

    DecodedSignalingMessage message;
    // The parts are independent: one message may carry peer info, a peer message, an `ackid` and a
    // heartbeat together, and an empty object decodes without error.
    if (root.contains(u"peer_info")) {
        const QJsonValue value = root.value(u"peer_info");
        if (!value.isObject())
            throw SignalingMessageCodecError(Kind::invalidField, QStringLiteral("peer_info"));
        const QJsonObject info = value.toObject();
        const auto id = json::integerValue(info.value(u"id"));
        // An `id` that is present but not an integer is also reported as missing; the name is
        // optional.
        if (!id)
            throw SignalingMessageCodecError(Kind::missingField, QStringLiteral("peer_info.id"));
        message.peerInfo = SignalingPeerInfo{*id, textValue(info.value(u"name"))};
    }
    if (root.contains(u"peer_msg")) {
        const QJsonValue value = root.value(u"peer_msg");
        if (!value.isObject())
            throw SignalingMessageCodecError(Kind::invalidField, QStringLiteral("peer_msg"));
        const QJsonObject peerMessage = value.toObject();
        // Optional, so a message without a usable sender still decodes.
        message.peerFrom = json::integerValue(peerMessage.value(u"from"));
        const auto msg = textValue(peerMessage.value(u"msg"));
        if (!msg)
            throw SignalingMessageCodecError(Kind::missingField, QStringLiteral("peer_msg.msg"));
        const auto inner = parseObjectText(*msg);
        // Text that is there but does not hold a JSON object is an invalid field, unlike an absent
        // or non-string `msg` above.
        if (!inner)
            throw SignalingMessageCodecError(Kind::invalidField, QStringLiteral("peer_msg.msg"));
        message.payload = decodePayload(*inner);
    }
    // Read last, so a message rejected above yields no `ackid` to the caller.
    message.acknowledgementId = json::integerValue(root.value(u"ackid"));
    // Presence alone counts, so {"hb":0} is a heartbeat as well.
    message.heartbeat = root.contains(u"hb");
    return message;
}

} // namespace veltrana
