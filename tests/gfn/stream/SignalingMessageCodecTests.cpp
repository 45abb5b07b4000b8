/*
 * Feeds JSON texts to decodeSignalingMessage and compares the whole decoded value, then checks
 * what the encoders produce. Two tables drive the decoding tests: one of accepted forms, one of
 * texts that must throw a SignalingMessageCodecError with an exact kind and field path. A peer
 * message carries a second JSON object as text in its msg string, so the cases cover both levels,
 * and an encoded peer message is also decoded again.
 */
#include "VeltranaPhone/gfn/stream/SignalingMessageCodec.h"

#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace veltrana {
namespace {

using Kind = SignalingMessageCodecError::Kind;

struct DecodeCase
{
    const char *name;
    QString text;
    DecodedSignalingMessage expected;
};

// Qt does the escaping: the text is wrapped as an object with the single key x, then mid(5) drops
// the five characters before the value and chopped(1) the closing brace. What remains is a quoted
// JSON string that fits at %1. The compact format matters, because added spaces or line breaks
// would shift these offsets.
QString innerMessage(const char *json)
{
    // The inner object travels as JSON text inside the outer JSON string.
    return QStringLiteral("{\"peer_msg\":{\"from\":5,\"msg\":%1}}")
        .arg(QString::fromUtf8(QJsonDocument(QJsonObject{{"x", QString::fromUtf8(json)}})
                                   .toJson(QJsonDocument::Compact))
                 .mid(5)
                 .chopped(1));
}

TEST(SignalingMessageCodec, decodesEveryMessageForm)
{
    // Fields left out of an initializer expect their defaults, so a row also checks that nothing
    // else was decoded. For hb only presence counts: 0, null and 1 all give true. 9007199254740993
    // is 2^53 + 1, which a double cannot hold; an id read through a double would come back as
    // 9007199254740992.
    const std::vector<DecodeCase> cases = {
        {"empty object", "{}", {}},
        {"hb zero", R"({"hb":0})", {.heartbeat = true}},
        {"hb null", R"({"hb":null})", {.heartbeat = true}},
        {"hb one", R"({"hb":1})", {.heartbeat = true}},
        {"ackid as text is ignored", R"({"ackid":"7"})", {}},
        {"ackid fraction is ignored", R"({"ackid":7.5})", {}},
        {"ackid", R"({"ackid":9,"ack":3})", {.acknowledgementId = 9}},
        {"large ackid stays exact", R"({"ackid":9007199254740993})",
         {.acknowledgementId = 9007199254740993LL}},
        {"peer info without name", R"({"peer_info":{"id":4}})",
         {.peerInfo = SignalingPeerInfo{4, std::nullopt}}},
        {"peer info with number name", R"({"peer_info":{"id":4,"name":5}})",
         {.peerInfo = SignalingPeerInfo{4, std::nullopt}}},
        {"peer info with name and ackid", R"({"peer_info":{"id":7,"name":"peer-1"},"ackid":3})",
         {.peerInfo = SignalingPeerInfo{7, QStringLiteral("peer-1")}, .acknowledgementId = 3}},
        {"offer wins over candidate", innerMessage(R"({"type":"offer","sdp":"v=0","candidate":"x"})"),
         {.peerFrom = 5, .payload = SignalingOfferPayload{"v=0", std::nullopt}}},
        {"offer with nvstSdp", innerMessage(R"({"type":"offer","sdp":"v=0","nvstSdp":"v=1"})"),
         {.peerFrom = 5, .payload = SignalingOfferPayload{"v=0", QStringLiteral("v=1")}}},
        {"candidate with mid and index",
         innerMessage(R"({"candidate":"candidate:1","sdpMid":"0","sdpMLineIndex":0})"),
         {.peerFrom = 5,
          .payload = SignalingIcePayload{"candidate:1", QStringLiteral("0"), 0}}},
        {"candidate with text index", innerMessage(R"({"candidate":"c","sdpMLineIndex":"0"})"),
         {.peerFrom = 5, .payload = SignalingIcePayload{"c", std::nullopt, std::nullopt}}},
        {"answer is unknown", innerMessage(R"({"type":"answer","sdp":"v=0"})"),
         {.peerFrom = 5,
          .payload = SignalingUnknownPayload{QStringLiteral("answer"), {"sdp", "type"}}}},
        {"number candidate is unknown", innerMessage(R"({"candidate":3,"b":1})"),
         {.peerFrom = 5, .payload = SignalingUnknownPayload{std::nullopt, {"b", "candidate"}}}},
        {"peer message without from", R"({"peer_msg":{"msg":"{\"candidate\":\"c\"}"}})",
         {.payload = SignalingIcePayload{"c", std::nullopt, std::nullopt}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An unknown payload keeps the type text, if there is one, and the sorted key names
        // without their values: candidate 3 with b 1 gives no type and the names b, candidate.
        EXPECT_EQ(decodeSignalingMessage(c.text), c.expected);
    }
}

TEST(SignalingMessageCodec, rejectsBrokenMessagesWhole)
{
    struct ErrorCase
    {
        const char *name;
        QString text;
        SignalingMessageCodecError expected;
    };
    // A container of the wrong JSON type is an invalidField, whereas a required value that is
    // absent or mistyped is a missingField, as with the text id "4". A lone surrogate has no UTF-8
    // form and is reported as such, not as malformed JSON. A valid peer_info does not save a
    // message whose msg is broken.
    const std::vector<ErrorCase> cases = {
        {"array", "[]", {Kind::malformedJSON}},
        {"bare number", "3", {Kind::malformedJSON}},
        {"not JSON", "{hb", {Kind::malformedJSON}},
        {"lone surrogate", QString(QChar(0xD800)) + "{}", {Kind::invalidUTF8}},
        {"peer info array", R"({"peer_info":[]})", {Kind::invalidField, "peer_info"}},
        {"peer info text id", R"({"peer_info":{"id":"4"}})", {Kind::missingField, "peer_info.id"}},
        {"valid registration but broken msg", R"({"peer_info":{"id":4},"peer_msg":{"msg":1}})",
         {Kind::missingField, "peer_msg.msg"}},
        {"peer msg text", R"({"peer_msg":"x"})", {Kind::invalidField, "peer_msg"}},
        {"msg array", R"({"peer_msg":{"msg":"[]"}})", {Kind::invalidField, "peer_msg.msg"}},
        {"msg not JSON", R"({"peer_msg":{"msg":"nope"}})", {Kind::invalidField, "peer_msg.msg"}},
        {"offer without sdp", R"({"peer_msg":{"msg":"{\"type\":\"offer\"}"}})",
         {Kind::missingField, "peer_msg.msg.sdp"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)decodeSignalingMessage(c.text);
            // Reached only when nothing was thrown. ADD_FAILURE records that and lets the
            // remaining rows run.
            ADD_FAILURE() << "decoded";
        } catch (const SignalingMessageCodecError &error) {
            EXPECT_EQ(error, c.expected) << error.what();
        }
    }
}

TEST(SignalingMessageCodec, encodesPeerMessagesWithSortedKeysAtBothLevels)
{
    // The numbers 2, 1 and 3 end up as from, to and ackid. The comparison is byte for byte, so key
    // order counts at both levels, and the line break in the sdp is escaped twice, once for each
    // level.
    const QByteArray bytes = encodePeerMessage(
        QJsonObject{{"type", "answer"}, {"sdp", "v=0\r\n"}}, 2, 1, 3);
    EXPECT_EQ(bytes, QByteArray(R"({"ackid":3,"peer_msg":{"from":2,"msg":"{\"sdp\":\"v=0\\r\\n\",\"type\":\"answer\"}","to":1}})"));

    // What we send reads back through our own decoder.
    const auto decoded = decodeSignalingMessage(QString::fromUtf8(bytes));
    EXPECT_EQ(decoded.peerFrom, 2);
    EXPECT_EQ(decoded.acknowledgementId, 3);
    // The decoder has no payload type for answers, so our own answer reads back as unknown, with
    // its type and key names only.
    EXPECT_EQ(decoded.payload, SignalingPeerPayload(SignalingUnknownPayload{
                                   QStringLiteral("answer"), {"sdp", "type"}}));

    // A low surrogate on its own cannot be written as UTF-8, so the encoder must throw instead of
    // sending altered text.
    EXPECT_THROW((void)encodePeerMessage(QJsonObject{{"sdp", QString(QChar(0xDC00))}}, 2, 1, 1),
                 SignalingMessageCodecError);
}

TEST(SignalingMessageCodec, encodesRegistrationAckAndHeartbeat)
{
    // The registration is parsed back before comparing, so this test does not fix its key order,
    // unlike the byte comparisons below.
    const QJsonObject registration =
        QJsonDocument::fromJson(encodeRegistration(1, 2, "peer-42", "1920x1080")).object();
    EXPECT_EQ(registration.value("ackid").toInteger(), 1);
    const QJsonObject info = registration.value("peer_info").toObject();
    EXPECT_EQ(info, (QJsonObject{{"browser", "Chrome"},
                                 {"browserVersion", "131"},
                                 {"connected", true},
                                 {"id", 2},
                                 {"name", "peer-42"},
                                 {"peerRole", 1},
                                 {"resolution", "1920x1080"},
                                 {"version", 2}}));
    EXPECT_EQ(encodeAcknowledgement(9), QByteArray(R"({"ack":9})"));
    EXPECT_EQ(encodeHeartbeat(), QByteArray(R"({"hb":1})"));
}

} // namespace
} // namespace veltrana
