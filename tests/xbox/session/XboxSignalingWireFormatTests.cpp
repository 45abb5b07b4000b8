/*
 * Pins down the JSON that signaling sends and accepts, and how an SDP answer is checked against
 * the offered versions. Encoders are compared byte for byte, while decoders are fed both reply
 * forms, malformed input and sizes around their limits. Wire problems surface as signaling errors,
 * whereas an unusable set of input channels surfaces as a transport error, so the tests catch the
 * two separately. A decoded answer passes through validated(), which picks one input mode and
 * clears the versions that do not belong to it.
 */
#include "VeltranaPhone/xbox/session/XboxCloudSignalingContext.h"
#include "VeltranaPhone/xbox/session/XboxCloudSignalingWireFormat.h"

#include "VeltranaPhone/core/JsonWriter.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

namespace veltrana::xbox {
namespace {

using SignalingKind = XboxCloudSignalingError::Kind;
using TransportKind = XboxCloudWebRTCTransportError::Kind;

// Returns nullopt when the action does not throw, so success can be compared like a failure kind.
// Other exception types are not caught and fail the test.
std::optional<SignalingKind> signalingFailure(const std::function<void()> &action)
{
    try {
        action();
    } catch (const XboxCloudSignalingError &error) {
        return error.kind();
    }
    return std::nullopt;
}

// Makes distinct candidates: n is the candidate number and also shifts the port, so candidate(1)
// uses port 9001.
XboxCloudICECandidate candidate(int n)
{
    return {QStringLiteral("candidate:%1 1 udp 2130706431 127.0.0.1 %2 typ host").arg(n).arg(9000 + n), QStringLiteral("0"), 0,
            std::nullopt};
}

TEST(SignalingWireFormatTest, OfferEnvelopeIsByteExact)
{
    // The text is compared rather than parsed, because the order of keys is part of the
    // expectation. The real line break in the SDP has to appear as the escapes \r\n.
    EXPECT_EQ(encodeSDPOfferEnvelope(1, QStringLiteral("v=0\r\n"), QStringLiteral("CV.3.0"), XboxCloudSDPConfiguration::standard()),
              QByteArray(R"({"messageType":"offer","requestId":1,"sdp":"v=0\r\n","cv":"CV.3.0","configuration":{)"
                         R"("chatStream":{"minVersion":1,"maxVersion":1},"control":{"minVersion":1,"maxVersion":3},)"
                         R"("input":{"minVersion":1,"maxVersion":10},"unreliableinput":{"minVersion":9,"maxVersion":10},)"
                         R"("useUnreliableInput":true,"reliableinput":{"minVersion":9,"maxVersion":10},)"
                         R"("message":{"minVersion":1,"maxVersion":1},"chatConfiguration":{"bytesPerSample":2,)"
                         R"("format":{"codec":"opus","container":"webm"},"numChannels":1,"sampleFrequencyHz":24000},)"
                         R"("chat":{"minVersion":1,"maxVersion":1}}})"));
    // QJsonObject does not keep the written key order, so this round trip shows that reading back
    // depends on names alone.
    const QJsonObject configuration =
        QJsonDocument::fromJson(*json::writeOrderedJson(XboxCloudSDPConfiguration::standard().toJson())).object();
    EXPECT_EQ(XboxCloudSDPConfiguration::fromJson(configuration), XboxCloudSDPConfiguration::standard());
}

TEST(SignalingWireFormatTest, ICEEnvelopeCarriesCandidatesAsJSONTextAndTheBareMarker)
{
    // The extra fields are set on purpose: the marker must be written as bare text without them.
    XboxCloudICECandidate marker{endOfCandidatesMarker, QStringLiteral("0"), 0, QStringLiteral("x")};
    // A real candidate is JSON text inside a JSON string, which is why its quotes are escaped. Its
    // unset last field leaves no key behind.
    EXPECT_EQ(encodeICEEnvelope({candidate(1), marker}),
              QByteArray(R"({"candidates":["{\"candidate\":\"candidate:1 1 udp 2130706431 127.0.0.1 9001 typ host\",)"
                         R"(\"sdpMid\":\"0\",\"sdpMLineIndex\":0}","a=end-of-candidates"]})"));
    EXPECT_EQ(signalingFailure([] { (void)encodeICEEnvelope({}); }), SignalingKind::invalidPayload);
    QList<XboxCloudICECandidate> many;
    for (int i = 0; i < 65; ++i)
        many << candidate(i);
    EXPECT_EQ(signalingFailure([&] { (void)encodeICEEnvelope(many); }), SignalingKind::invalidPayload);
    // Dropping one of the 65 candidates leaves 64, the largest list accepted.
    many.removeLast();
    EXPECT_EQ(signalingFailure([&] { (void)encodeICEEnvelope(many); }), std::nullopt);
    // A single candidate is bounded in size too, not just the number of them.
    XboxCloudICECandidate huge{QString(16384, QLatin1Char('c'))};
    EXPECT_EQ(signalingFailure([&] { (void)encodeICEEnvelope({huge}); }), SignalingKind::invalidPayload);
}

TEST(SignalingWireFormatTest, ExchangeRepliesAndAnswers)
{
    const QByteArray answer = R"({"status":"success","sdpType":"answer","sdp":"v=0","input":3})";
    const QByteArray asObject = QByteArray(R"({"exchangeResponse":)") + answer + "}";
    // QJsonDocument has no bare string as its root, so the text is wrapped in a one-element array
    // and the brackets are cut off with mid(1) and chopped(1). What remains is the quoted and
    // escaped answer.
    const QByteArray asString = QByteArray(R"({"exchangeResponse":)")
                                + QJsonDocument(QJsonArray{QString::fromUtf8(answer)}).toJson(QJsonDocument::Compact).mid(1).chopped(1) + "}";
    // Both forms of the reply must lead to the same answer.
    EXPECT_EQ(acceptedAnswer(exchangeReplyPayload(asObject)), acceptedAnswer(exchangeReplyPayload(asString)));
    EXPECT_EQ(acceptedAnswer(exchangeReplyPayload(asObject)).input, 3);

    // The payload must be an object or non-empty text; numbers, booleans, null, a missing key and
    // a body that is not an object are refused.
    for (const char *body : {R"({"exchangeResponse":5})", R"({"exchangeResponse":true})", R"({"exchangeResponse":null})",
                             R"({"exchangeResponse":""})", R"({"other":{}})", "[]", ""})
        EXPECT_EQ(signalingFailure([&] { (void)exchangeReplyPayload(body); }), SignalingKind::invalidPayload) << body;

    try {
        (void)acceptedAnswer(R"({"status":"success","sdpType":"answer","sdp":""})");
        ADD_FAILURE();
    } catch (const XboxCloudSignalingError &error) {
        // An empty SDP counts as a rejection even though the status says success, and the error
        // carries that status.
        EXPECT_EQ(error, XboxCloudSignalingError::rejected(QStringLiteral("success")));
    }
    EXPECT_EQ(signalingFailure([] { (void)acceptedAnswer(R"({"status":"failure","sdpType":"answer","sdp":"v"})"); }),
              SignalingKind::rejected);
    // A missing status is malformed input, not a rejection by the service.
    EXPECT_EQ(signalingFailure([] { (void)acceptedAnswer(R"({"sdpType":"answer","sdp":"v"})"); }), SignalingKind::invalidPayload);
    // Versions must be JSON numbers; the text "3" is not converted.
    EXPECT_EQ(signalingFailure([] { (void)acceptedAnswer(R"({"status":"success","sdpType":"answer","sdp":"v","input":"3"})"); }),
              SignalingKind::invalidPayload);
}

TEST(SignalingWireFormatTest, RemoteCandidates)
{
    const QByteArray objects = R"([{"candidate":"c1","sdpMid":"0","extra":1},{"candidate":"c2","sdpMLineIndex":1}])";
    const auto decoded = decodeRemoteCandidates(objects);
    ASSERT_EQ(decoded.size(), 2);
    // An absent line index stays unset instead of turning into 0, and the unknown key "extra" is
    // ignored.
    EXPECT_EQ(decoded[0], (XboxCloudICECandidate{QStringLiteral("c1"), QStringLiteral("0"), std::nullopt, std::nullopt}));
    // The same candidates as JSON text in strings must decode to an equal list.
    const QByteArray strings = R"(["{\"candidate\":\"c1\",\"sdpMid\":\"0\"}","{\"candidate\":\"c2\",\"sdpMLineIndex\":1}"])";
    EXPECT_EQ(decodeRemoteCandidates(strings), decoded);
    EXPECT_TRUE(decodeRemoteCandidates("[]").isEmpty());
    // One bad entry fails the whole list. That includes the end marker among remote candidates, an
    // entry without a candidate, objects mixed with plain text, and numbers.
    for (const char *bad : {R"(["{\"candidate\":\"c1\"}","a=end-of-candidates"])", R"([{"sdpMid":"0"}])", R"([{"candidate":"c"},"x"])",
                            R"({"candidate":"c"})", R"([1])"})
        EXPECT_EQ(signalingFailure([&] { (void)decodeRemoteCandidates(bad); }), SignalingKind::invalidPayload) << bad;
    // Incoming lists of 65 are refused, just like outgoing ones.
    QJsonArray tooMany;
    for (int i = 0; i < 65; ++i)
        tooMany.append(QJsonObject{{QStringLiteral("candidate"), QStringLiteral("c")}});
    EXPECT_EQ(signalingFailure([&] { (void)decodeRemoteCandidates(QJsonDocument(tooMany).toJson()); }), SignalingKind::invalidPayload);
}

TEST(SignalingWireFormatTest, SummariesAndServiceCodes)
{
    // The summary shows only whether a field is present, as 1 or 0. The status "s" appears as 1,
    // so no values from the answer get into the text.
    EXPECT_EQ(answerFieldSummary(R"({"status":"s","sdpType":"a","sdp":"v","control":1,"input":1,"unreliableinput":1,)"
                                 R"("reliableinput":1,"message":1})"),
              QStringLiteral("status=1,sdpType=1,sdp=1,chatStream=0,control=1,input=1,unreliableinput=1,reliableinput=1,message=1,chat=0"));
    // A valid array and text that is not JSON give the same summary.
    EXPECT_EQ(answerFieldSummary("[1]"), QStringLiteral("non-object"));
    EXPECT_EQ(answerFieldSummary("nope"), QStringLiteral("non-object"));

    EXPECT_TRUE(responseHasServiceCode(R"({"error":{"errorInfo":{"code":"Deep.Code"}}})"));
    const auto found = [](const char *body) {
        return signalingServiceCode(QJsonDocument::fromJson(body).object());
    };
    EXPECT_EQ(found(R"({"error":{"errorInfo":{"code":"Deep.Code"}}})"), QStringLiteral("Deep.Code"));
    // A code containing a space is unusable, so the search moves on to errorCode and turns the
    // number into text.
    EXPECT_EQ(found(R"({"code":"has space","errorCode":503})"), QStringLiteral("503"));
    EXPECT_EQ(found(R"({"RtcError":true})"), QStringLiteral("1"));
    // 129 characters are too long for a code, so the status is used instead.
    const QByteArray long129 = QByteArray(R"({"code":")") + QByteArray(129, 'a') + R"(","status":"ok"})";
    EXPECT_EQ(found(long129.constData()), QStringLiteral("ok"));
    // The code at depth 8 is one level too deep; at depth 7 it is found.
    QByteArray nested = R"({"code":"X"})";
    // Seven wrappers put the code at depth 7, counting the outermost object as 0; the extra
    // wrapper below pushes it to 8.
    for (int i = 0; i < 7; ++i)
        nested = QByteArray(R"({"error":)") + nested + "}";
    EXPECT_EQ(found(nested.constData()), QStringLiteral("X"));
    nested = QByteArray(R"({"error":)") + nested + "}";
    EXPECT_EQ(found(nested.constData()), std::nullopt);
    // Unparsable and empty bodies mean no code is found; they do not throw.
    EXPECT_FALSE(responseHasServiceCode("not json"));
    EXPECT_FALSE(responseHasServiceCode(""));
}

// Exactly one of mode and error is set in each case, and that decides which branch of the loop is
// expected.
struct AnswerCase
{
    const char *name;
    XboxCloudSDPAnswer answer;
    std::optional<XboxCloudInputTransportMode> mode;
    std::optional<XboxCloudWebRTCTransportError> error;
};

// Varies only the three input versions. The other channels get versions within the offered ranges,
// so they cannot influence the outcome.
XboxCloudSDPAnswer answerWith(std::optional<qint64> input, std::optional<qint64> unreliable, std::optional<qint64> reliable)
{
    return {QStringLiteral("success"), QStringLiteral("answer"), QStringLiteral("v=0"), 1, 2, input, unreliable, reliable, 1, 1};
}

TEST(SDPAnswerCheckTest, InputModeChoiceAndErrorOrder)
{
    const XboxCloudSDPConfiguration offered = XboxCloudSDPConfiguration::standard();
    // The newer pair wins over legacy input, but only if both versions are present and within
    // 9...10. Otherwise legacy input within 1...10 is used, and an error comes up only when that
    // is missing or out of range too. With input 2, unreliable 11 and reliable 9 the result is
    // legacy 2; without the input it is the error for version 11. Note that unreliable(9, 10)
    // takes the two versions in the opposite order from answerWith.
    const AnswerCase cases[] = {
        {"bothNewChannels", answerWith(3, 10, 9), XboxCloudInputTransportMode::unreliable(9, 10), std::nullopt},
        {"legacyOnly", answerWith(3, std::nullopt, std::nullopt), XboxCloudInputTransportMode::legacy(3), std::nullopt},
        {"input11", answerWith(11, std::nullopt, std::nullopt), std::nullopt, XboxCloudWebRTCTransportError::unsupportedInputVersion(11)},
        {"onlyUnreliable", answerWith(std::nullopt, 9, std::nullopt), std::nullopt,
         XboxCloudWebRTCTransportError(TransportKind::missingInputTransport)},
        {"unreliableWithLegacy", answerWith(2, 9, std::nullopt), XboxCloudInputTransportMode::legacy(2), std::nullopt},
        {"unreliableOutOfProfileWithLegacy", answerWith(2, 11, 9), XboxCloudInputTransportMode::legacy(2), std::nullopt},
        {"unreliableOutOfProfile", answerWith(std::nullopt, 11, 9), std::nullopt,
         XboxCloudWebRTCTransportError::unsupportedInputVersion(11)},
        {"reliableOutOfRange", answerWith(std::nullopt, 9, 8), std::nullopt, XboxCloudWebRTCTransportError::unsupportedInputVersion(8)},
        {"nothing", answerWith(std::nullopt, std::nullopt, std::nullopt), std::nullopt,
         XboxCloudWebRTCTransportError(TransportKind::missingInputTransport)},
    };
    for (const AnswerCase &c : cases) {
        try {
            const XboxCloudSDPAnswer result = c.answer.validated(offered);
            // If an error was expected but nothing was thrown, mode is empty and the test stops
            // here, before it is dereferenced below.
            ASSERT_TRUE(c.mode) << c.name;
            // Asked of the original answer, so the choice must agree with what validated() decided
            // on its own.
            EXPECT_EQ(c.answer.inputTransportMode(offered), *c.mode) << c.name;
            if (c.mode->kind == XboxCloudInputTransportMode::Kind::legacy) {
                EXPECT_EQ(result.input, c.mode->inputVersion) << c.name;
                // Tests presence, not value: after choosing legacy input both newer versions must
                // be cleared.
                EXPECT_FALSE(result.reliableinput || result.unreliableinput) << c.name;
            } else {
                // The reverse case: the legacy version is cleared even if the answer contained
                // one, as in bothNewChannels.
                EXPECT_FALSE(result.input) << c.name;
                EXPECT_EQ(result.unreliableinput, c.mode->unreliableInputVersion) << c.name;
            }
        } catch (const XboxCloudWebRTCTransportError &error) {
            // Catches the opposite mismatch, an error where a mode was expected, and prints it.
            ASSERT_TRUE(c.error) << c.name << ": " << error.what();
            EXPECT_EQ(error, *c.error) << c.name;
        }
    }
}

TEST(SDPAnswerCheckTest, StatusAndOptionalChannels)
{
    const XboxCloudSDPConfiguration offered = XboxCloudSDPConfiguration::standard();
    XboxCloudSDPAnswer wrongCase = answerWith(3, std::nullopt, std::nullopt);
    // The status is compared with regard to case, so "Success" does not count as success.
    wrongCase.status = QStringLiteral("Success");
    EXPECT_EQ(signalingFailure([&] { (void)wrongCase.validated(offered); }), SignalingKind::invalidPayload);
    XboxCloudSDPAnswer emptySDP = answerWith(3, std::nullopt, std::nullopt);
    // validated() checks the SDP itself and does not rely on acceptedAnswer() having run first.
    emptySDP.sdp.clear();
    EXPECT_EQ(signalingFailure([&] { (void)emptySDP.validated(offered); }), SignalingKind::invalidPayload);

    XboxCloudSDPAnswer answer = answerWith(3, std::nullopt, std::nullopt);
    answer.control = 4; // offered 1...3
    const XboxCloudSDPAnswer result = answer.validated(offered);
    // An optional channel outside its offered range is dropped, and the answer as a whole stays
    // valid.
    EXPECT_EQ(result.control, std::nullopt);
    EXPECT_EQ(result.chatStream, 1);
    XboxCloudSDPConfiguration inverted = offered;
    // A minimum above the maximum makes an empty range, so version 4 is refused although it equals
    // the upper bound.
    inverted.input = {5, 4};
    EXPECT_THROW((void)answerWith(4, std::nullopt, std::nullopt).validated(inverted), XboxCloudWebRTCTransportError);
}

} // namespace
} // namespace veltrana::xbox
