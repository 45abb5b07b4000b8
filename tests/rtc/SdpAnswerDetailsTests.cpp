/*
 * Tests the text rewriting around an SDP answer and the choice of video codec. Two builders write
 * a server's offer and the media stack's bare answer; withOfferedFeedback merges the first into
 * the second, and receiverRtcpSettings then reads from the merged answer and the offer which
 * feedback both sides agreed on. The codec tests go the other way and cut an offer down to one
 * video codec before it is answered. Results are compared as whole lines, so most checks do not
 * depend on where a line lands.
 */
#include "VeltranaPhone/rtc/SdpAnswerFeedback.h"
#include "VeltranaPhone/rtc/SdpVideoCodecs.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace veltrana::rtc;

namespace {

const std::string transportCc = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
const std::string absSendTime = "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time";

// Splits at "\n" and drops one "\r" from the end, so expected lines can be written without their
// line ends. A final line break adds no empty entry, which keeps the line counts below exact.
std::vector<std::string> linesOf(const std::string &sdp)
{
    std::vector<std::string> lines;
    std::istringstream stream(sdp);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Matches a whole line, not a substring: an fmtp line with one parameter too many counts as
// missing.
bool has(const std::string &sdp, const std::string &line)
{
    const auto lines = linesOf(sdp);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A server's offer: H.264 video with the absolute send time, REMB and (optionally) transport-cc,
// and Opus audio carrying the MID extension.
std::string offer(bool reducedSize, bool transportWide = true, const std::string &h264Format =
                                                                      "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c1f")
{
    std::string sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1\r\n"
                      "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:abcd\r\na=ice-pwd:0123456789012345678901\r\n"
                      "a=mid:0\r\na=extmap:2 " + absSendTime + "\r\n";
    // The switch governs two lines, this extension and the rtcp-fb line further down, since
    // transport-wide feedback needs both the header extension and the feedback type.
    if (transportWide)
        sdp += "a=extmap:3 " + transportCc + "\r\n";
    sdp += "a=sendonly\r\na=rtcp-mux\r\n";
    if (reducedSize)
        sdp += "a=rtcp-rsize\r\n";
    sdp += "a=rtpmap:96 H264/90000\r\na=rtcp-fb:96 goog-remb\r\na=rtcp-fb:96 nack\r\n";
    if (transportWide)
        sdp += "a=rtcp-fb:96 transport-cc\r\n";
    // An empty format leaves the whole fmtp line out, which is how the tests make an offer that
    // states no H.264 parameters.
    if (!h264Format.empty())
        sdp += "a=fmtp:96 " + h264Format + "\r\n";
    sdp += "a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n"
           "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\n"
           "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid\r\na=sendrecv\r\na=rtcp-mux\r\na=rtpmap:111 OPUS/48000/2\r\n";
    return sdp;
}

// webrtcbin's answer to it: no extensions, no REMB, reduced size always, its own H.264
// parameters, no ICE options.
std::string stackAnswer(const std::string &h264Format = "packetization-mode=1;profile-level-id=42e01f")
{
    // Both sections carry a=rtcp-rsize whatever was offered, so a count of two is the starting
    // point for the reduced-size test.
    std::string sdp = "v=0\r\no=- 3 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1\r\n"
                      "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:wxyz\r\na=ice-pwd:abcdefabcdefabcdefabcd\r\n"
                      "a=mid:0\r\na=recvonly\r\na=rtcp-mux\r\na=rtcp-rsize\r\na=rtpmap:96 H264/90000\r\na=rtcp-fb:96 nack\r\n";
    if (!h264Format.empty())
        sdp += "a=fmtp:96 " + h264Format + "\r\n";
    sdp += "a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n"
           "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:wxyz\r\na=ice-pwd:abcdefabcdefabcdefabcd\r\n"
           "a=mid:1\r\na=sendrecv\r\na=rtcp-mux\r\na=rtcp-rsize\r\na=rtpmap:111 OPUS/48000/2\r\n";
    return sdp;
}

} // namespace

TEST(SdpAnswerDetails, takesTheOffersExtensionsFeedbackAndH264FormatAndSaysItTrickles)
{
    const std::string answer = withOfferedFeedback(stackAnswer(), offer(true));
    EXPECT_TRUE(has(answer, "a=extmap:3 " + transportCc)) << answer;
    EXPECT_TRUE(has(answer, "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid")) << answer;
    EXPECT_TRUE(has(answer, "a=extmap:2 " + absSendTime)) << answer;
    EXPECT_TRUE(has(answer, "a=rtcp-fb:96 goog-remb")) << answer;
    EXPECT_TRUE(has(answer, "a=rtcp-fb:96 transport-cc")) << answer;
    // The offer's profile replaces the stack's 42e01f, while its level-asymmetry-allowed is not
    // copied into the answer.
    EXPECT_TRUE(has(answer, "a=fmtp:96 packetization-mode=1;profile-level-id=640c1f")) << answer;
    EXPECT_TRUE(has(answer, "a=fmtp:97 apt=96")) << answer;
    const auto lines = linesOf(answer);
    // The answer has two media sections and each takes its own line, hence 2.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "a=ice-options:trickle"), 2) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n"));
    // A doubled "\r" would mean that a line was added or rewritten with its old line end still
    // attached.
    EXPECT_EQ(answer.find("\r\r"), std::string::npos);
    // Mended once is mended: nothing is added twice.
    EXPECT_EQ(withOfferedFeedback(answer, offer(true)), answer);
}

TEST(SdpAnswerDetails, keepsReducedSizeOnlyWhereTheOfferAskedForIt)
{
    struct Case
    {
        bool offered;
        int expected; // sections of the answer with a=rtcp-rsize
    };
    // The offer's audio section never asks for it; its video section does or does not.
    for (const Case c : {Case{true, 1}, Case{false, 0}}) {
        SCOPED_TRACE(c.offered ? "offered" : "not offered");
        const auto lines = linesOf(withOfferedFeedback(stackAnswer(), offer(c.offered)));
        // The merge takes lines away as well as adding them: of the stack's two, the video line
        // survives when offered and the audio line goes in both cases.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "a=rtcp-rsize"), c.expected);
    }
}

TEST(SdpAnswerDetails, h264ParametersFollowTheOfferOrItsDefaults)
{
    struct Case
    {
        const char *name;
        std::string offered;
        std::string answered;
        std::optional<std::string> expected; // the answer's fmtp line, none when it has none
    };
    // packetization-mode and profile-level-id are taken from the offer as a pair. In the last row
    // the offer has just the profile, so the answer's packetization-mode goes,
    // sprop-parameter-sets stays in front and the offered profile follows. In the third row the
    // offer has neither, nothing is left to write, and the line itself disappears.
    for (const Case &c : {
             Case{"replaced", "packetization-mode=1;profile-level-id=4d0032", "packetization-mode=1;profile-level-id=42e01f",
                  "a=fmtp:96 packetization-mode=1;profile-level-id=4d0032"},
             Case{"added where the stack wrote none", "profile-level-id=42001f;packetization-mode=1", "",
                  "a=fmtp:96 profile-level-id=42001f;packetization-mode=1"},
             Case{"defaults of an offer without parameters", "", "packetization-mode=1;profile-level-id=42e01f", std::nullopt},
             Case{"other parameters of the answer stay", "profile-level-id=640c1f", "sprop-parameter-sets=Z0I=;packetization-mode=1",
                  "a=fmtp:96 sprop-parameter-sets=Z0I=;profile-level-id=640c1f"},
         }) {
        SCOPED_TRACE(c.name);
        const std::string answer = withOfferedFeedback(stackAnswer(c.answered), offer(true, true, c.offered));
        // Stays empty when no line for payload type 96 is found, so a missing line compares equal
        // to the nullopt expected above.
        std::optional<std::string> fmtp;
        for (const auto &line : linesOf(answer))
            if (line.rfind("a=fmtp:96 ", 0) == 0)
                fmtp = line;
        EXPECT_EQ(fmtp, c.expected) << answer;
    }
}

TEST(SdpAnswerDetails, theReceiverWritesTransportWideFeedbackOrRembAsBothSidesAgreed)
{
    const std::string withTransportWide = withOfferedFeedback(stackAnswer(), offer(true, true));
    const std::string rembOnly = withOfferedFeedback(stackAnswer(), offer(true, false));
    // Reduced size on every section, audio too, as browsers offer it.
    std::string reducedEverywhere = offer(true, false);
    // The 9 characters replaced are "a=mid:1" and its line break, so the new line lands in the
    // audio section and both sections of this offer ask for reduced size.
    reducedEverywhere.replace(reducedEverywhere.find("a=mid:1\r\n"), 9, "a=mid:1\r\na=rtcp-rsize\r\n");
    struct Case
    {
        const char *name;
        std::string local, remote;
        std::optional<int> transportWide;
        bool remb;
        std::optional<int> absSendTime;
        bool reducedSize;
    };
    // Something counts when both descriptions have it: the third row offers everything, but the
    // bare answer took none of it. Where both kinds of feedback are agreed, transport-wide wins
    // and remb is false, as in the first row. Reduced size needs every section on both sides, so
    // the video section alone is not enough in the first two rows.
    for (const Case &c : {Case{"transport-cc and REMB offered", withTransportWide, offer(true, true), 3, false, 2, false},
                          Case{"REMB alone", rembOnly, offer(true, false), std::nullopt, true, 2, false},
                          Case{"neither answered", stackAnswer(), offer(true, true), std::nullopt, false, std::nullopt, false},
                          Case{"reduced size on every section", withOfferedFeedback(stackAnswer(), reducedEverywhere),
                               reducedEverywhere, std::nullopt, true, 2, true},
                          Case{"reduced size answered, never offered", stackAnswer(), offer(false, false), std::nullopt, false,
                               std::nullopt, false}}) {
        SCOPED_TRACE(c.name);
        // The local description comes first and the remote one second. Both are strings, so
        // swapping them would still compile.
        const auto settings = receiverRtcpSettings(c.local, c.remote);
        EXPECT_EQ(settings.transportWideCcId, c.transportWide);
        EXPECT_EQ(settings.remb, c.remb);
        EXPECT_EQ(settings.absSendTimeId, c.absSendTime);
        EXPECT_EQ(settings.reducedSize, c.reducedSize);
    }
    const std::string forStack = withoutTransportWideCc(offer(true, true));
    EXPECT_EQ(forStack.find(transportCc), std::string::npos);
    // Exactly one line fewer: the extmap line goes, while a=rtcp-fb:96 transport-cc stays in the
    // offer given to the stack.
    EXPECT_EQ(linesOf(forStack).size() + 1, linesOf(offer(true, true)).size()) << "more than the extension went";
}

TEST(SdpVideoCodecChoice, answersTheAppsCodecElseTheFirstDecodableElseNone)
{
    const std::vector<std::string> all = {"H264", "H265", "AV1"};
    struct Case
    {
        const char *name;
        std::vector<std::string> offered;
        std::string preferred;
        std::vector<std::string> decodable;
        std::optional<std::string> chosen;
    };
    // The preference counts only if it is both offered and decodable; otherwise the offered list
    // is searched. With VP9, VP8 and H264 offered and no preference, the first two are not in the
    // decodable list and H264 is chosen. In the last row hevc, HEVC and H265 must all be taken as
    // one codec.
    for (const Case &c : {
             Case{"preferred and offered", {"H264", "H265"}, "H265", all, "H265"},
             Case{"preferred not offered", {"VP8", "H264"}, "AV1", all, "H264"},
             Case{"preferred not decodable", {"H265", "H264"}, "H265", {"H264"}, "H264"},
             Case{"an unknown codec listed first", {"VP9", "VP8", "H264"}, "", all, "H264"},
             Case{"nothing decodable", {"VP8", "VP9"}, "H264", all, std::nullopt},
             Case{"decoder names in other spellings", {"H265"}, "hevc", {"HEVC"}, "H265"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chooseVideoCodec(c.offered, c.preferred, c.decodable), c.chosen);
    }
}

TEST(SdpVideoCodecChoice, narrowsTheVideoToTheCodecAndItsRetransmissionFirst)
{
    // Payload type 103 is described before 102, the codec it retransmits, so the link has to come
    // from apt=102 and not from the order of lines. Type 100 is VP8 in the video section and Opus
    // in the audio section.
    const std::string offer = "v=0\r\ns=-\r\nt=0 0\r\n"
                              "m=video 9 UDP/TLS/RTP/SAVPF 100 101 102 103 104\r\na=mid:0\r\n"
                              "a=rtcp-fb:* nack\r\n"
                              "a=rtpmap:100 VP8/90000\r\na=rtcp-fb:100 nack pli\r\n"
                              "a=rtpmap:101 rtx/90000\r\na=fmtp:101 apt=100\r\n"
                              "a=rtpmap:103 rtx/90000\r\na=fmtp:103 apt=102\r\n"
                              "a=rtpmap:102 HEVC/90000\r\na=fmtp:102 profile-id=1\r\n"
                              "a=rtpmap:104 red/90000\r\n"
                              "m=audio 9 UDP/TLS/RTP/SAVPF 100\r\na=mid:1\r\na=rtpmap:100 opus/48000/2\r\n";
    // HEVC is reported as H265, and rtx and red are not listed as codecs.
    EXPECT_EQ(offeredVideoCodecs(offer), (std::vector<std::string>{"VP8", "H265"}));
    const std::string narrowed = withOnlyVideoCodec(offer, "H265");
    // Index 3 is the m-line, after the v, s and t lines.
    EXPECT_EQ(linesOf(narrowed)[3], "m=video 9 UDP/TLS/RTP/SAVPF 102 103");
    // What must survive includes the wildcard feedback line, which names no payload type, and the
    // audio section's type 100, though the video's type 100 is removed.
    for (const std::string line : {"a=rtcp-fb:* nack", "a=rtpmap:102 HEVC/90000", "a=fmtp:102 profile-id=1",
                                   "a=rtpmap:103 rtx/90000", "a=fmtp:103 apt=102", "a=rtpmap:100 opus/48000/2"})
        EXPECT_TRUE(has(narrowed, line)) << line << " missing from\n" << narrowed;
    for (const std::string line : {"a=rtpmap:100 VP8/90000", "a=rtcp-fb:100 nack pli", "a=fmtp:101 apt=100", "a=rtpmap:104 red/90000"})
        EXPECT_FALSE(has(narrowed, line)) << line << " left in\n" << narrowed;
    EXPECT_TRUE(offeredVideoCodecs("v=0\r\nm=video 0 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n").empty())
        << "a rejected section offers nothing";
}
