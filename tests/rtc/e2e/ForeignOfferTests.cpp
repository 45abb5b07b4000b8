/*
 * Checks how a client peer connection answers offers written in another stack's style, first as
 * text alone and then over a live loopback session. The fixture tests build an SDP offer, have the
 * connection answer it and compare lines of the answer section by section. The last test takes a
 * real offer from the server peer, rewrites it on the way, connects ICE and then examines the
 * microphone's RTP packets as the server recorded them. Observers are handed over by raw pointer,
 * so each is declared before its connection and destroyed after it.
 */
#include "tests/rtc/e2e/LoopbackHarness.h"

#include "VeltranaPhone/rtc/RtcError.h"

#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

using namespace veltrana::rtc;
using namespace veltrana::rtc::testing;
using veltrana::testing::runSync;

namespace {

// An offer in the form other WebRTC stacks write: every section bundled, with its own ICE
// credentials, header extensions, feedback and retransmission payloads.
struct ForeignOffer
{
    // When true the sections get the user fragments uF0x, uF1x and uF2x; when false all three
    // share the tag 0.
    bool perSectionCredentials = true;
    // Goes into the audio m-line, rtpmap, feedback and fmtp lines together. It has to stay clear
    // of 100 to 105, which the bundled video section uses on the same transport.
    int opusPayloadType = 111;

    // Streams fixed lines around the two settings. The sections stand in the order video, audio,
    // application, with mids 0, 1 and 2 that must match the BUNDLE line. Each video codec is
    // followed by a retransmission payload that points back to it by apt: 101 to 100, 103 to 102,
    // 105 to 104.
    [[nodiscard]] std::string text() const
    {
        // One fingerprint serves every section, since a bundle runs over a single DTLS transport.
        // Tests that use this text stop at the answer, so no certificate has to match it.
        const std::string fingerprint = "a=fingerprint:sha-256 "
                                        "3D:8E:7B:5A:14:C2:99:0F:6E:21:A7:44:D0:B3:58:9C:12:EF:6A:33:80:4D:C1:7E:95:2B:60:F8:1A:D4:37:BC\r\n";
        // ICE wants at least 4 characters of user fragment and 22 of password. With a one-digit
        // tag the fragment has exactly 4 and the password 20 + 1 + 2 = 23, so shortening either
        // makes the offer invalid.
        const auto credentials = [&](int section) {
            const std::string tag = perSectionCredentials ? std::to_string(section) : std::string("0");
            return "a=ice-ufrag:uF" + tag + "x\r\na=ice-pwd:pAsSwOrDpAsSwOrDpAsS" + tag + "xy\r\na=ice-options:trickle\r\n"
                   + fingerprint + "a=setup:actpass\r\n";
        };
        const std::string pt = std::to_string(opusPayloadType);
        std::ostringstream sdp;
        sdp << "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
            << "a=group:BUNDLE 0 1 2\r\na=extmap-allow-mixed\r\na=msid-semantic: WMS stream\r\n"
            << "m=video 9 UDP/TLS/RTP/SAVPF 100 101 102 103 104 105\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\n"
            << credentials(0) << "a=mid:0\r\n"
            << "a=extmap:1 urn:ietf:params:rtp-hdrext:toffset\r\n"
            << "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
            << "a=sendonly\r\na=msid:stream video0\r\na=rtcp-mux\r\na=rtcp-rsize\r\n"
            << "a=rtpmap:100 VP8/90000\r\na=rtcp-fb:100 goog-remb\r\na=rtcp-fb:100 transport-cc\r\n"
            << "a=rtcp-fb:100 ccm fir\r\na=rtcp-fb:100 nack\r\na=rtcp-fb:100 nack pli\r\n"
            << "a=rtpmap:101 rtx/90000\r\na=fmtp:101 apt=100\r\n"
            << "a=rtpmap:102 H264/90000\r\na=rtcp-fb:102 goog-remb\r\na=rtcp-fb:102 transport-cc\r\n"
            << "a=rtcp-fb:102 ccm fir\r\na=rtcp-fb:102 nack\r\na=rtcp-fb:102 nack pli\r\n"
            << "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
            << "a=rtpmap:103 rtx/90000\r\na=fmtp:103 apt=102\r\n"
            << "a=rtpmap:104 H265/90000\r\na=rtcp-fb:104 goog-remb\r\na=rtcp-fb:104 transport-cc\r\n"
            << "a=rtcp-fb:104 nack\r\na=rtcp-fb:104 nack pli\r\n"
            << "a=rtpmap:105 rtx/90000\r\na=fmtp:105 apt=104\r\n"
            << "a=ssrc-group:FID 1111 2222\r\na=ssrc:1111 cname:peer\r\na=ssrc:2222 cname:peer\r\n"
            << "m=audio 9 UDP/TLS/RTP/SAVPF " << pt << "\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\n"
            << credentials(1) << "a=mid:1\r\n"
            << "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
            << "a=sendrecv\r\na=msid:stream audio0\r\na=rtcp-mux\r\n"
            << "a=rtpmap:" << pt << " opus/48000/2\r\na=rtcp-fb:" << pt << " transport-cc\r\n"
            << "a=fmtp:" << pt << " minptime=10;useinbandfec=1\r\n"
            << "a=ssrc:3333 cname:peer\r\n"
            << "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
            << credentials(2) << "a=mid:2\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n";
        return sdp.str();
    }
};

// The lines of one media section ("video", "audio", "application") of `sdp`.
std::vector<std::string> section(const std::string &sdp, const std::string &media)
{
    // Every m-line decides anew whether the lines after it are kept. Session lines before the
    // first one are left out, and the m-line itself becomes the first entry, which formatsOf
    // relies on.
    std::vector<std::string> out;
    std::istringstream stream(sdp);
    bool inside = false;
    for (std::string line; std::getline(stream, line);) {
        // getline cuts at the line feed and leaves the carriage return, which would make every
        // whole-line comparison fail.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("m=", 0) == 0)
            inside = line.rfind("m=" + media, 0) == 0;
        if (inside)
            out.push_back(line);
    }
    return out;
}

// Matches whole lines only: "a=rtcp-fb:102 nack pli" does not count as "a=rtcp-fb:102 nack".
bool has(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string out;
    for (const auto &line : lines)
        out += line + "\n";
    return out;
}

// The payload types of an m-line, in its order.
std::vector<std::string> formatsOf(const std::vector<std::string> &section)
{
    // A section that is absent gives an empty list, so the caller's comparison fails with a
    // message instead of front() being read from an empty vector.
    std::vector<std::string> formats;
    if (section.empty())
        return formats;
    std::istringstream fields(section.front());
    std::string media, port, proto;
    // Splitting at blanks takes the first three fields off: "m=audio 9 UDP/TLS/RTP/SAVPF 96"
    // leaves just "96" for the loop.
    fields >> media >> port >> proto;
    for (std::string format; fields >> format;)
        formats.push_back(format);
    return formats;
}

// The id 3 is the one the offer gives this extension in both its video and its audio section, and
// an answer has to keep the offered id.
const std::string transportCc = "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

class ForeignOfferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        factory = makeGstPeerConnectionFactory({}, std::make_shared<TestAudioDevice>());
        pc = factory->createPeerConnection(loopbackConfiguration(), &client);
    }

    // Follows the order that offer/answer signalling demands: the answer can be made only once the
    // remote offer is in place, and applying it locally completes the exchange.
    SessionDescription answer(const std::string &offer)
    {
        runSync(pc->setRemoteDescription({SdpType::offer, offer}));
        auto made = runSync(pc->createAnswer());
        runSync(pc->setLocalDescription(made));
        return made;
    }

    // Members are destroyed in reverse order: the connection first, then the observer it points
    // to, then the factory that made it.
    std::unique_ptr<PeerConnectionFactory> factory;
    Client client;
    std::unique_ptr<PeerConnection> pc;
};

} // namespace

// All sections share one set of credentials here, so a failure points to codecs and attributes
// rather than to the bundle.
TEST_F(ForeignOfferTest, keepsHeaderExtensionsFeedbackAndRetransmissionOfTheOffer)
{
    ForeignOffer offer;
    offer.perSectionCredentials = false;
    const auto made = answer(offer.text());
    const auto video = section(made.sdp, "video");
    // The first offered codec a decoder takes (VP8 comes first, and none does), with its
    // retransmission payload.
    ASSERT_EQ(formatsOf(video), (std::vector<std::string>{"102", "103"})) << made.sdp;
    // Lines are compared whole, so the order of fmtp parameters counts. The offer writes
    // level-asymmetry-allowed first while the answer is expected to begin with packetization-mode;
    // another order would fail here though it means the same.
    for (const std::string &line : {transportCc, std::string("a=rtcp-fb:102 transport-cc"),
                                    std::string("a=rtcp-fb:102 goog-remb"), std::string("a=rtcp-fb:102 nack"),
                                    std::string("a=rtcp-fb:102 nack pli"), std::string("a=fmtp:103 apt=102"),
                                    std::string("a=fmtp:102 packetization-mode=1;level-asymmetry-allowed=1;profile-level-id=42e01f")})
        EXPECT_TRUE(has(video, line)) << line << " missing from\n" << joined(video);
    const auto audio = section(made.sdp, "audio");
    EXPECT_TRUE(has(audio, transportCc)) << joined(audio);
    EXPECT_TRUE(has(audio, "a=rtcp-fb:111 transport-cc")) << joined(audio);
    // Offered extensions we do not serve stay out.
    EXPECT_EQ(made.sdp.find("toffset"), std::string::npos) << made.sdp;
}

// Whoever calls it, the connection answers only video its decoders take: the caller's codec
// when offered, else the first decodable one, and refuses an offer with none.
TEST_F(ForeignOfferTest, answersOnlyADecodableVideoCodecAndRefusesAnOfferWithNone)
{
    const std::string text = ForeignOffer{}.text();
    {
        auto configuration = loopbackConfiguration();
        // H265 is offered last, so an answer of 104 and 105 shows the preference winning over the
        // offer's order, which alone would give 102 and 103.
        configuration.preferredVideoCodec = "H265";
        Client preferring;
        auto other = factory->createPeerConnection(configuration, &preferring);
        runSync(other->setRemoteDescription({SdpType::offer, text}));
        const auto made = runSync(other->createAnswer());
        EXPECT_EQ(formatsOf(section(made.sdp, "video")), (std::vector<std::string>{"104", "105"})) << made.sdp;
        // Closed inside the block, while its observer still exists.
        other->close();
    }
    // VP8 and an unknown codec alone.
    std::string undecodable = std::regex_replace(text, std::regex("H264/90000"), "VP9/90000");
    // Only encoding names change. Payload numbers, feedback and retransmission lines stay as they
    // were, so a refusal can come only from the codecs.
    undecodable = std::regex_replace(undecodable, std::regex("H265/90000"), "XYZ/90000");
    try {
        runSync(pc->setRemoteDescription({SdpType::offer, undecodable}));
        // Reached only if nothing was thrown, a case the catch block alone would let through
        // unnoticed.
        ADD_FAILURE() << "an offer of undecodable video was taken";
    } catch (const RtcError &error) {
        EXPECT_EQ(error.kind(), RtcError::Kind::invalidDescription);
    }
    // A refused offer must not stay behind as the remote description.
    EXPECT_FALSE(pc->remoteDescription());
}

TEST_F(ForeignOfferTest, acceptsABundleWhoseSectionsHaveTheirOwnCredentials)
{
    ForeignOffer offer;
    // In a bundle the first section's transport carries everything, so the differing credentials
    // of mids 1 and 2 must not be taken for a conflict.
    offer.perSectionCredentials = true;
    const auto made = answer(offer.text());
    // All three mids in the group mean that no section fell out of the bundle.
    EXPECT_NE(made.sdp.find("a=group:BUNDLE 0 1 2"), std::string::npos) << made.sdp;
    EXPECT_EQ(pc->signalingState(), SignalingState::stable);
}

TEST_F(ForeignOfferTest, theMicrophoneSendsWithTheOffersOpusPayloadType)
{
    ForeignOffer offer;
    // Differs from the default 111, so finding 96 in the answer shows that the number came from
    // the offer.
    offer.opusPayloadType = 96;
    // Attached before the offer, as the stream does.
    auto microphone = pc->addMicrophoneTrack("mic");
    const auto made = answer(offer.text());
    const auto audio = section(made.sdp, "audio");
    EXPECT_EQ(formatsOf(audio), std::vector<std::string>{"96"}) << joined(audio);
    EXPECT_TRUE(has(audio, "a=sendrecv")) << joined(audio);
    // The blank before msid picks the attribute of an a=ssrc line, where it follows the SSRC; an
    // a=msid: line would not match.
    EXPECT_NE(joined(audio).find(" msid:mic "), std::string::npos) << joined(audio);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(client.errors.empty()) << client.errors.front();
}

// Against the server peer: a bundle whose later sections name other credentials still connects
// on the first section's transport, and the microphone takes the offer's payload type 96, names
// its section in every packet by the MID header extension the offer gave it, and steps its RTP
// clock by exactly 480 per 10 ms from its first packet on, as it reaches the server.
TEST(ForeignOfferSession, connectsOverABundleWithPerSectionCredentialsAndSendsTheMicrophoneAsOffered)
{
    auto factory = makeGstPeerConnectionFactory({}, std::make_shared<TestAudioDevice>());
    Client client;
    auto pc = factory->createPeerConnection(loopbackConfiguration(), &client);
    // Audio gets two channels and payload type 96. H265 video uses 97, so the numbers do not clash
    // inside the bundle.
    LoopbackServerPeer server("H265", {}, 2, 96);
    auto microphone = pc->addMicrophoneTrack("mic");

    const std::string offer = server.createOffer();
    // Is 0 in the session lines and 1 in the first section, whose true credentials stay. From 2 on
    // they are replaced, so ICE can connect only with those of the first section.
    int mediaSection = 0;
    std::string rewritten;
    std::istringstream lines(offer);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("m=", 0) == 0)
            ++mediaSection;
        // The replacements end in a carriage return because getline removed only the line feed,
        // which is put back below.
        if (mediaSection > 1 && line.rfind("a=ice-ufrag:", 0) == 0)
            line = "a=ice-ufrag:other" + std::to_string(mediaSection) + "\r";
        else if (mediaSection > 1 && line.rfind("a=ice-pwd:", 0) == 0)
            line = "a=ice-pwd:otherpasswordotherpassword" + std::to_string(mediaSection) + "\r";
        rewritten += line + "\n";
        // Game servers name each section in its packets; an id the server's own stack never uses.
        if (line.rfind("m=audio", 0) == 0)
            rewritten += "a=extmap:9 urn:ietf:params:rtp-hdrext:sdes:mid\r\n";
    }
    // Guards the premise: an unchanged offer would let the rest pass without testing anything.
    ASSERT_NE(rewritten, offer);
    runSync(pc->setRemoteDescription({SdpType::offer, rewritten}));
    auto answer = runSync(pc->createAnswer());
    runSync(pc->setLocalDescription(answer));
    const auto answeredAudio = section(answer.sdp, "audio");
    ASSERT_TRUE(has(answeredAudio, "a=extmap:9 urn:ietf:params:rtp-hdrext:sdes:mid")) << joined(answeredAudio);
    // The server chose the mid, so it is read from the answer rather than assumed. The packets
    // must carry exactly this text.
    std::string audioMid;
    for (const auto &line : answeredAudio)
        if (line.rfind("a=mid:", 0) == 0)
            audioMid = line.substr(6);
    ASSERT_FALSE(audioMid.empty()) << joined(answeredAudio);
    ASSERT_TRUE(server.setAnswer(answer.sdp));
    // The same candidate exchange as in connectToServer, which cannot be used here because it
    // fetches and applies the offer itself.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto &c : std::exchange(client.candidates, {}))
            server.addCandidate(c.sdpMLineIndex, c.sdp);
        for (const auto &c : server.takeCandidates())
            runSync(pc->addIceCandidate({c.line, std::nullopt, c.mline}));
        return client.ice == IceConnectionState::connected || client.ice == IceConnectionState::completed;
    })) << "ICE did not connect";

    // At 10 ms a packet, 150 packets are about 1.5 s of sound; the 10 s limit leaves room for a
    // slow start.
    ASSERT_TRUE(waitUntil([&] { return server.microphonePackets() > 150; }, std::chrono::seconds(10)))
        << "microphone packets " << server.microphonePackets() << (client.errors.empty() ? "" : ", error: " + client.errors.front());
    EXPECT_EQ(server.microphonePayloadTypes(), std::set<int>{96});
    // A packet of 10 ms at the 48 kHz RTP clock advances the timestamp by 48000 / 100 = 480.
    int exact = 0, other = 0;
    std::string seen;
    // Maps each timestamp difference to how often it occurred. The conditional picks which of the
    // two counters the count is added to.
    for (const auto &[step, count] : server.microphoneTimestampSteps()) {
        (step == 480 ? exact : other) += count;
        seen += std::to_string(step) + "x" + std::to_string(count) + " ";
    }
    // A stall of the capture device on a loaded machine shows as a jump and one realigning step
    // (seen: 10172 then 168); the fault this guards against made nearly every step 476-486.
    EXPECT_GT(exact, 140) << seen;
    EXPECT_LE(other, 2) << seen;

    // The same on the wire, from the very first packet.
    const auto wire = server.incomingRtp();
    // Also makes the reads of wire[0] and wire[1] below valid.
    ASSERT_GT(wire.size(), 150u);
    // Compared as a whole list: a packet passes only with exactly one extension, id 9, whose value
    // is the mid.
    const std::vector<std::pair<int, std::string>> named{{9, audioMid}};
    std::string wireSteps;
    int wireOther = 0, unnamed = 0, outOfOrder = 0;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        // The increment runs only for packets that fail the comparison. The first is reported in
        // detail, the others are just counted.
        if (wire[i].extensions != named && unnamed++ == 0)
            ADD_FAILURE() << "packet " << i << " carries " << wire[i].extensions.size() << " extensions, not mid " << audioMid;
        if (i == 0)
            continue;
        // Cutting the difference to 16 bits keeps the wrap correct: from 65535 to 0 it is -65535,
        // which becomes 1.
        outOfOrder += std::uint16_t(wire[i].sequence - wire[i - 1].sequence) != 1;
        // Unsigned subtraction survives the 32-bit wrap, and reading the result as signed shows a
        // step backwards as a negative number.
        const auto step = std::int32_t(wire[i].timestamp - wire[i - 1].timestamp);
        if (step != 480) {
            ++wireOther;
            wireSteps += " " + std::to_string(i) + ":" + std::to_string(step);
        }
    }
    EXPECT_EQ(unnamed, 0) << "packets without their section's MID, of " << wire.size();
    EXPECT_EQ(outOfOrder, 0) << "loopback neither loses nor reorders";
    // Checked on its own because the limit of two odd steps below would let a wrong first step
    // through.
    EXPECT_EQ(std::int32_t(wire[1].timestamp - wire[0].timestamp), 480) << "the first step";
    EXPECT_LE(wireOther, 2) << wireSteps;
    pc->close();
}
