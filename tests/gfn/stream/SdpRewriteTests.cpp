/*
 * Checks the rewriting of SDP text between an offer and its answer: choosing and filtering the
 * video codec, limiting H.265 tier and level, setting bandwidth and stereo, and laying out the
 * audio section. Most tests pass a small SDP, built with lines, to one function and compare either
 * the whole result or the m=video line, which videoLine picks out. The functions take and return
 * whole texts, so some tests chain them, with a filter or tier step first and an ordering or level
 * step after it. Where a function has nothing to do, the test expects the input back unchanged,
 * line endings included.
 */
#include "VeltranaPhone/gfn/stream/SdpAudioLayout.h"
#include "VeltranaPhone/gfn/stream/SdpLines.h"
#include "VeltranaPhone/gfn/stream/SdpVideoCodecChoice.h"
#include "VeltranaPhone/gfn/stream/SdpVideoCodecFilter.h"

#include "tests/support/QtPrinters.h"
#include <algorithm>
#include <limits>

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace veltrana::sdp {
namespace {

// Puts the separator between the lines but not after the last one. A list that ends in an empty
// string therefore gives a text with a closing line break.
QString lines(std::initializer_list<const char *> list, const char *separator = "\r\n")
{
    QStringList out;
    for (const char *line : list)
        out.append(QString::fromUtf8(line));
    return out.join(QString::fromUtf8(separator));
}

// Gives the first video m-line, or an empty string when there is none. It splits by the separator
// found in the text, so it works for both line endings.
QString videoLine(const QString &sdp)
{
    for (const QString &line : sdp.split(lineSeparator(sdp)))
        if (line.startsWith("m=video"))
            return line;
    return {};
}

// An answer with every codec, RTX for each, a wildcard feedback line and an Opus/RED audio section.
const QString answer = lines({
    "v=0",
    "a=group:BUNDLE 0 1",
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 100 101 102 103 45 46",
    "a=ice-ufrag:uf",
    "a=ice-pwd:pw",
    "a=fingerprint:sha-256 AA:BB",
    "a=setup:active",
    "a=mid:0",
    "a=rtcp-fb:* transport-cc",
    "a=rtpmap:96 H264/90000",
    "a=fmtp:96 profile-level-id=42e01f",
    "a=rtpmap:97 rtx/90000",
    "a=fmtp:97 apt=96",
    "a=rtpmap:100 H265/90000",
    "a=fmtp:100 profile-id=1;level-id=186;tier-flag=1",
    "a=rtpmap:101 rtx/90000",
    "a=fmtp:101 apt=100",
    "a=rtpmap:102 HEVC/90000",
    "a=fmtp:102 level-id=186;profile-id=2;TIER-FLAG=1",
    "a=rtcp-fb:102 nack",
    "a=rtpmap:103 rtx/90000",
    "a=fmtp:103 apt=102",
    "a=rtpmap:45 AV1/90000",
    "a=rtpmap:46 rtx/90000",
    "a=fmtp:46 apt=45;x=1",
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 63",
    "a=mid:1",
    "a=rtcp-fb:* nack",
    "a=rtpmap:111 opus/48000/2",
    "a=fmtp:111 minptime=10;useinbandfec=1",
    "a=rtpmap:63 red/48000/2",
    "a=fmtp:63 111/111",
    "",
});

TEST(SdpVideoCodecFilter, keepsOneCodecWithItsRetransmissionsInOrder)
{
    struct Case
    {
        const char *name;
        VideoCodec codec;
        bool tenBit;
        const char *expectedVideoLine;
    };
    // With 10-bit the preferred payload is 102, whose fmtp line has profile-id=2; the remaining
    // 100, 101 and 103 follow in text order. Types 102 and 103 belong to the codec named HEVC,
    // which counts as H.265 too.
    const std::vector<Case> cases = {
        {"h264", VideoCodec::h264, false, "m=video 9 UDP/TLS/RTP/SAVPF 96 97"},
        {"av1 keeps the m-line order", VideoCodec::av1, false, "m=video 9 UDP/TLS/RTP/SAVPF 45 46"},
        // Preferred (profile 1) first, each group in text order: "100" < "101" < "102" < "103".
        {"h265 8-bit", VideoCodec::h265, false, "m=video 9 UDP/TLS/RTP/SAVPF 100 101 102 103"},
        {"h265 10-bit prefers Main 10", VideoCodec::h265, true,
         "m=video 9 UDP/TLS/RTP/SAVPF 102 100 101 103"},
        {"automatic is h265", VideoCodec::automatic, false,
         "m=video 9 UDP/TLS/RTP/SAVPF 100 101 102 103"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString filtered = filterVideoCodec(answer, c.codec, c.tenBit);
        EXPECT_EQ(videoLine(filtered), QString::fromUtf8(c.expectedVideoLine));
        // The other codecs' attribute lines and the video wildcard go; audio is untouched.
        EXPECT_FALSE(filtered.contains("a=rtcp-fb:* transport-cc"));
        // The audio section has a wildcard feedback line of its own, which must outlive the
        // removal of the one in the video section.
        EXPECT_TRUE(filtered.contains("a=rtcp-fb:* nack"));
        EXPECT_TRUE(filtered.contains("a=rtpmap:63 red/48000/2"));
        EXPECT_TRUE(filtered.endsWith("\r\n"));
        EXPECT_FALSE(filtered.contains(QRegularExpression("[^\r]\n")));
    }
    const QString h264 = filterVideoCodec(answer, VideoCodec::h264, false);
    EXPECT_FALSE(h264.contains("a=fmtp:100"));
    // Payload 97 stays because its apt parameter points to 96, the H.264 type that was kept.
    EXPECT_TRUE(h264.contains("a=fmtp:97 apt=96"));
}

TEST(SdpVideoCodecFilter, fallsBackToH264OrLeavesTheTextAlone)
{
    // H.265 is asked for but not listed, so H.264 takes its place. VP8 type 98 goes, and the rtx
    // type 97 stays through its apt=96.
    const QString onlyH264 = lines({"m=video 9 RTP 96 97 98", "a=rtpmap:96 H264/90000",
                                    "a=rtpmap:98 VP8/90000", "a=rtpmap:97 rtx/90000",
                                    "a=fmtp:97 apt=96"},
                                   "\n");
    // The H.265 ordering would give "96 97"; the fallback keeps the m-line's order and "\n".
    EXPECT_EQ(filterVideoCodec(onlyH264, VideoCodec::h265, true),
              lines({"m=video 9 RTP 96 97", "a=rtpmap:96 H264/90000", "a=rtpmap:97 rtx/90000",
                     "a=fmtp:97 apt=96"},
                    "\n"));
    // With neither the wanted codec nor H.264 there is nothing to keep, and removing every format
    // would leave an unusable m-line.
    const QString noH264 = lines({"m=video 9 RTP 98", "a=rtpmap:98 VP8/90000"});
    EXPECT_EQ(filterVideoCodec(noH264, VideoCodec::av1, false), noH264);
    // The m-line ends before any payload type, so there is no format list to filter.
    const QString shortMLine = lines({"m=video 9", "a=rtpmap:96 H264/90000"});
    EXPECT_EQ(filterVideoCodec(shortMLine, VideoCodec::h264, false), shortMLine);
}

// An offer as other stacks write it: VP8 first, then H.264, H.265 and AV1, each with RTX.
const QString vp8FirstOffer = lines({
    "v=0",
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99 100 101 45 46",
    "a=mid:0",
    "a=rtpmap:96 VP8/90000",
    "a=rtcp-fb:96 nack",
    "a=rtpmap:97 rtx/90000",
    "a=fmtp:97 apt=96",
    "a=rtpmap:98 H264/90000",
    "a=fmtp:98 packetization-mode=1;profile-level-id=42e01f",
    "a=rtpmap:99 rtx/90000",
    "a=fmtp:99 apt=98",
    "a=rtpmap:100 H265/90000",
    "a=rtpmap:101 rtx/90000",
    "a=fmtp:101 apt=100",
    "a=rtpmap:45 AV1/90000",
    "a=rtpmap:46 rtx/90000",
    "a=fmtp:46 apt=45",
    "m=audio 9 UDP/TLS/RTP/SAVPF 111",
    "a=rtpmap:111 opus/48000/2",
    "",
});

TEST(SdpVideoCodecChoice, takesTheAppsCodecWhenOfferedAndDecodableElseTheFirstDecodable)
{
    const std::set<VideoCodec> all{VideoCodec::h264, VideoCodec::h265, VideoCodec::av1};
    // VP8 stands first in the offer but is not reported; the other codecs come in m-line order,
    // without their rtx types.
    EXPECT_EQ(offeredVideoCodecs(vp8FirstOffer), (std::vector<VideoCodec>{VideoCodec::h264, VideoCodec::h265, VideoCodec::av1}));
    struct Case
    {
        const char *name;
        QString offer;
        VideoCodec setting;
        std::set<VideoCodec> decodable;
        std::optional<VideoCodec> expected;
    };
    const QString vp8Only = lines({"v=0", "m=video 9 RTP 96", "a=rtpmap:96 VP8/90000"});
    // The m-line names AV1 first while the rtpmap lines name H.264 first, so this offer tells
    // which of the two orders decides.
    const QString av1ThenH264 = lines({"v=0", "m=video 9 RTP 45 98", "a=rtpmap:98 H264/90000", "a=rtpmap:45 AV1/90000"});
    // AV1 asked for without a decoder gives H.264, the first decodable codec in the offer, and not
    // H.265, which automatic would take. In the av1ThenH264 case the answer is AV1, so the m-line
    // order counts. With no match at all the result is empty instead of a guess.
    const std::vector<Case> cases = {
        {"H.264 asked", vp8FirstOffer, VideoCodec::h264, all, VideoCodec::h264},
        {"H.265 asked", vp8FirstOffer, VideoCodec::h265, all, VideoCodec::h265},
        {"AV1 asked", vp8FirstOffer, VideoCodec::av1, all, VideoCodec::av1},
        {"automatic is H.265", vp8FirstOffer, VideoCodec::automatic, all, VideoCodec::h265},
        {"asked but not decodable", vp8FirstOffer, VideoCodec::av1, {VideoCodec::h264, VideoCodec::h265}, VideoCodec::h264},
        {"asked but not offered: the offer's order", av1ThenH264, VideoCodec::h265, all, VideoCodec::av1},
        {"nothing decodable offered", vp8Only, VideoCodec::h264, all, std::nullopt},
        {"no video", lines({"v=0", "m=audio 9 RTP 111", "a=rtpmap:111 opus/48000/2"}), VideoCodec::h264, all, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chooseAnswerVideoCodec(c.offer, c.setting, c.decodable), c.expected);
    }
}

TEST(SdpVideoCodecChoice, theOfferGivenToTheStackListsOnlyTheChosenCodecAndItsRetransmissions)
{
    // The stack answers the first codec of the offer: what it is given starts with ours.
    const struct
    {
        VideoCodec codec;
        const char *videoLine;
        const char *kept;
        const char *dropped;
    } cases[] = {
        {VideoCodec::h264, "m=video 9 UDP/TLS/RTP/SAVPF 98 99", "a=fmtp:99 apt=98", "a=rtpmap:96 VP8/90000"},
        {VideoCodec::h265, "m=video 9 UDP/TLS/RTP/SAVPF 100 101", "a=fmtp:101 apt=100", "a=rtpmap:98 H264/90000"},
        {VideoCodec::av1, "m=video 9 UDP/TLS/RTP/SAVPF 45 46", "a=fmtp:46 apt=45", "a=rtcp-fb:96 nack"},
    };
    // The dropped lines cover an rtpmap line and a feedback line of other codecs, so the
    // attributes have to go along with the payload numbers.
    for (const auto &c : cases) {
        const QString offered = filterVideoCodec(vp8FirstOffer, c.codec, false);
        EXPECT_EQ(videoLine(offered), QString::fromUtf8(c.videoLine));
        EXPECT_TRUE(offered.contains(QString::fromUtf8(c.kept)));
        EXPECT_FALSE(offered.contains(QString::fromUtf8(c.dropped)));
        // The filter works on the video section and leaves the audio codec in place.
        EXPECT_TRUE(offered.contains("a=rtpmap:111 opus/48000/2"));
    }
}

TEST(SdpVideoCodecChoice, retransmissionPayloadsGoAfterTheCodecsTheyRepeat)
{
    // The H.265 ordering sorts by text, which puts RTX type 96 before its codec 97; the stack
    // answers the first format, so the RTX types move behind.
    const QString offer = lines({"v=0", "m=video 9 RTP 97 96", "a=rtpmap:97 H265/90000", "a=rtpmap:96 rtx/90000",
                                 "a=fmtp:96 apt=97", "m=audio 9 RTP 111", "a=rtpmap:111 opus/48000/2", ""});
    const QString filtered = filterVideoCodec(offer, VideoCodec::h265, true);
    // Comparing as text puts "96" before "97", and no fmtp line names a profile that would move 97
    // forward.
    EXPECT_EQ(videoLine(filtered), "m=video 9 RTP 96 97");
    EXPECT_EQ(videoLine(primaryVideoPayloadsFirst(filtered)), "m=video 9 RTP 97 96");
    // Without rtx types the order must stay as it is; sorting would turn 100 98 around.
    const QString noRtx = lines({"v=0", "m=video 9 RTP 100 98", "a=rtpmap:98 H264/90000", "a=rtpmap:100 H265/90000"});
    EXPECT_EQ(primaryVideoPayloadsFirst(noRtx), noRtx);
}

// An offer with `count` video payload types: every third an H.265, H.264 or VP8 type, each with
// its retransmission type.
QString offerWithPayloadTypes(int count)
{
    QStringList formats;
    QStringList attributes;
    // Each step adds a codec type i and its rtx type i + 1, so count should be even; an odd count
    // gives one type more. The numbers run far past the 127 that RTP allows, which is fine for
    // measuring text handling.
    for (int i = 0; i < count; i += 2) {
        // The remainder of i by 6 is 0, 2 or 4. Type 0 is H.265, 2 is H.264, 4 is VP8, and 6 is
        // H.265 again.
        const QString codec = i % 6 == 0 ? QStringLiteral("H265") : i % 6 == 2 ? QStringLiteral("H264") : QStringLiteral("VP8");
        formats << QString::number(i) << QString::number(i + 1);
        attributes << QStringLiteral("a=rtpmap:%1 %2/90000").arg(i).arg(codec)
                   << QStringLiteral("a=fmtp:%1 profile-id=1;level-id=93").arg(i)
                   << QStringLiteral("a=rtcp-fb:%1 nack").arg(i)
                   << QStringLiteral("a=rtpmap:%1 rtx/90000").arg(i + 1)
                   << QStringLiteral("a=fmtp:%1 apt=%2").arg(i + 1).arg(i);
    }
    return QStringLiteral("v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF ") + formats.join(' ') + "\r\n" + attributes.join("\r\n")
           + "\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n";
}

// The quickest of three runs of choosing and filtering, in microseconds.
qint64 filteringMicroseconds(const QString &offer)
{
    // Starts at the largest value so that the first run replaces it. Taking the quickest run drops
    // delays caused by other work on the machine.
    qint64 best = std::numeric_limits<qint64>::max();
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer clock;
        clock.start();
        (void)chooseAnswerVideoCodec(offer, VideoCodec::h265, {VideoCodec::h264, VideoCodec::h265});
        (void)filterVideoCodec(offer, VideoCodec::h265, false);
        (void)filterVideoCodec(offer, VideoCodec::h264, false);
        // The division cuts off fractions, so a run shorter than a microsecond counts as 0.
        best = std::min(best, clock.nsecsElapsed() / 1000);
    }
    return best;
}

// An offer with thousands of payload types is filtered in linear time: a quadratic filter took
// seconds on the main thread for 10,000. Measured as a ratio within one run, so a loaded machine
// slows both sizes alike: ten times the types may cost about ten times as long, a quadratic
// filter would cost a hundred.
TEST(SdpVideoCodecFilter, tenThousandPayloadTypesAreFilteredInLinearTime)
{
    // Even numbers from 0 to 9998 make 5000 codec types. Those with remainder 0 or 2 by 6 come to
    // 1667 each, which leaves 1666 for VP8.
    const QString offer = offerWithPayloadTypes(10000);
    const auto chosen = chooseAnswerVideoCodec(offer, VideoCodec::h265, {VideoCodec::h264, VideoCodec::h265});
    const QString h265 = filterVideoCodec(offer, VideoCodec::h265, false);
    const QString h264 = filterVideoCodec(offer, VideoCodec::h264, false);
    EXPECT_EQ(chosen, VideoCodec::h265);
    // 1667 H.265 and 1667 H.264 payload types, each with its retransmission type.
    EXPECT_EQ(mediaLineParts(videoLine(h265)).size(), 3 + 2 * 1667);
    // The 3 stands for the parts before the payload types: m=video, the port and the protocol.
    // With 3334 types that makes 3337 parts.
    EXPECT_EQ(mediaLineParts(videoLine(h264)).size(), 3 + 2 * 1667);
    EXPECT_FALSE(h265.contains("VP8"));

    // At least 1, because the measured time can be rounded down to 0 and is the divisor below.
    const qint64 small = std::max<qint64>(filteringMicroseconds(offerWithPayloadTypes(1000)), 1);
    const qint64 large = filteringMicroseconds(offer);
    // The limit of 35 lies well above the factor of ten and well below the hundred, so timing
    // noise should not tip the result either way.
    EXPECT_LT(double(large) / double(small), 35.0) << "1,000 types: " << small << " µs; 10,000 types: " << large << " µs";
}

TEST(SdpHevcLimits, forcesMainTierAndCapsLevelsPerProfile)
{
    // The tier is forced first and the level capped afterwards. Payload 100 has profile 1 and goes
    // from level 186 to 183; payload 102 has profile 2 and goes to 153.
    const QString rewritten = clampHevcLevels(forceHevcMainTier(answer));
    EXPECT_TRUE(rewritten.contains("a=fmtp:100 profile-id=1;level-id=183;tier-flag=0\r\n"));
    // The parameters keep their order, and the name TIER-FLAG comes out in lower case.
    EXPECT_TRUE(rewritten.contains("a=fmtp:102 level-id=153;profile-id=2;tier-flag=0\r\n"));
    // The H.264 line in the same section has to pass through both steps untouched.
    EXPECT_TRUE(rewritten.contains("a=fmtp:96 profile-level-id=42e01f\r\n"));

    // The payload types treated as H.265. Lines for other types, such as 101 below, are returned
    // unchanged even when their level is too high.
    const QSet<QString> hevc{"100"};
    struct Case
    {
        const char *line;
        const char *expected;
    };
    // A level below its ceiling stays: 150 is under 183. Profile 3 and a missing profile have no
    // ceiling, so 186 stays there. When level-id appears twice, both values are capped, and the
    // name is written in lower case.
    const std::vector<Case> cases = {
        {"a=fmtp:100 profile-id=1;level-id=150", "a=fmtp:100 profile-id=1;level-id=150"},
        {"a=fmtp:100 profile-id=1;level-id=186", "a=fmtp:100 profile-id=1;level-id=183"},
        {"a=fmtp:100 profile-id=2;LEVEL-ID=156;level-id=156", "a=fmtp:100 profile-id=2;level-id=153;level-id=153"},
        {"a=fmtp:100 profile-id=3;level-id=186", "a=fmtp:100 profile-id=3;level-id=186"},
        {"a=fmtp:100 level-id=186", "a=fmtp:100 level-id=186"},
        {"a=fmtp:101 profile-id=1;level-id=186", "a=fmtp:101 profile-id=1;level-id=186"},
        {"a=rtpmap:100 H265/90000", "a=rtpmap:100 H265/90000"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(clampHevcLevelInFmtpLine(c.line, hevc, hevcLevelCeilings()), c.expected) << c.line;

    // H.265 only outside the video section does not count.
    const QString audioOnly = lines({"m=audio 9 RTP 100", "a=rtpmap:100 H265/90000",
                                     "a=fmtp:100 profile-id=1;level-id=186;tier-flag=1"});
    EXPECT_EQ(clampHevcLevels(forceHevcMainTier(audioOnly)), audioOnly);
}

TEST(SdpBandwidth, addsBandwidthOnceAndStereoToOpus)
{
    // There is no rtpmap line here, so the fmtp lines have to be told apart by their parameters:
    // 111 with minptime=10 gains stereo=1, 112 already has it, and 96 has neither and stays.
    const QString sdp = lines({"m=video 9 RTP 96", "m=audio 9 RTP 111", "b=AS:64",
                               "a=fmtp:111 minptime=10", "a=fmtp:112 minptime=10;stereo=1",
                               "a=fmtp:96 x=1", "m=video 9 RTP 97"},
                              "\n");
    // Both video sections get the 50000, including the last one, which ends with the text. The
    // audio section has its own b=AS:64, so the 128 is not written.
    EXPECT_EQ(applyBandwidthAndStereo(sdp, 50000, 128),
              lines({"m=video 9 RTP 96", "b=AS:50000", "m=audio 9 RTP 111", "b=AS:64",
                     "a=fmtp:111 minptime=10;stereo=1", "a=fmtp:112 minptime=10;stereo=1",
                     "a=fmtp:96 x=1", "m=video 9 RTP 97", "b=AS:50000"},
                    "\n"));
}

// Builds an offer whose audio section has the mid audio7 and an fmtp line for payload 100. That
// fmtp line is there even when the m-line or rtpmap line names another type, so a case can test
// such mismatches.
QString offerWithAudio(const char *mLine, const char *rtpmap)
{
    return lines({"v=0", "m=video 9 RTP 96", "a=mid:0", mLine, "a=mid:audio7", rtpmap,
                  "a=fmtp:100 channel_mapping=0,4,1,2,3,5;num_streams=4;coupled_streams=2",
                  ""});
}

TEST(SdpAudioLayout, readsMultiChannelOpusFromTheOffer)
{
    struct Case
    {
        const char *name;
        QString offer;
        qint64 channels;
    };
    // Surround needs 6 or 8 channels, a port other than zero and a payload type that the m-line
    // lists. When one of these is missing the count falls back to 2; four channels, for instance,
    // are treated as stereo.
    const std::vector<Case> cases = {
        {"5.1", offerWithAudio("m=audio 9 RTP 100", "a=rtpmap:100 multiopus/48000/6"), 6},
        {"7.1", offerWithAudio("m=audio 9 RTP 100", "a=rtpmap:100 multiopus/48000/8"), 8},
        {"other channel count", offerWithAudio("m=audio 9 RTP 100", "a=rtpmap:100 multiopus/48000/4"), 2},
        {"port zero", offerWithAudio("m=audio 0 RTP 100", "a=rtpmap:100 multiopus/48000/6"), 2},
        {"payload not on the m-line", offerWithAudio("m=audio 9 RTP 111", "a=rtpmap:100 multiopus/48000/6"), 2},
        {"stereo", offerWithAudio("m=audio 9 RTP 111", "a=rtpmap:111 opus/48000/2"), 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(audioChannelCount(c.offer), c.channels) << c.name;

    // The result holds the payload type, the codec text of the rtpmap line and the fmtp parameters
    // as they were written, ready for the answer's own audio section.
    const auto opus = findMultiChannelOpus(
        offerWithAudio("m=audio 9 RTP 100", "a=rtpmap:100 multiopus/48000/6"));
    ASSERT_TRUE(opus);
    EXPECT_EQ(*opus, (MultiChannelOpus{"100", "multiopus/48000/6",
                                       "channel_mapping=0,4,1,2,3,5;num_streams=4;coupled_streams=2"}));
}

TEST(SdpAudioLayout, replacesTheAudioWithAReceiveOnlySurroundSection)
{
    const QString offer = offerWithAudio("m=audio 9 RTP 100", "a=rtpmap:100 multiopus/48000/8");
    // The new section draws on both texts: the ICE, fingerprint and setup lines come from the
    // answer's video section, while the payload type, mid, codec and channel mapping come from the
    // offer.
    const QString result = applyAudioLayout(answer, offer);
    const QStringList out = result.split("\r\n");
    // The offer's audio mid goes in front of the mids already in the bundle group.
    EXPECT_TRUE(out.contains("a=group:BUNDLE audio7 0 1"));
    const qsizetype start = out.indexOf("m=audio 9 UDP/TLS/RTP/SAVPF 100");
    // If the line is missing the index is -1, and cutting the list from there would compare
    // unrelated lines.
    ASSERT_GE(start, 0);
    const QStringList expected{
        "m=audio 9 UDP/TLS/RTP/SAVPF 100", "b=AS:256", "c=IN IP4 0.0.0.0",
        "a=rtcp:9 IN IP4 0.0.0.0", "a=ice-ufrag:uf", "a=ice-pwd:pw", "a=fingerprint:sha-256 AA:BB",
        "a=setup:active", "a=mid:audio7",
        "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01",
        "a=recvonly", "a=rtcp-mux", "a=rtcp-rsize", "a=rtpmap:100 multiopus/48000/8",
        "a=rtcp-fb:100 transport-cc",
        "a=fmtp:100 channel_mapping=0,4,1,2,3,5;num_streams=4;coupled_streams=2"};
    // The old section, its trailing empty line included, is replaced up to the next m-line.
    EXPECT_EQ(out.mid(start), expected);
    // The new codec text ends in /8, so this search finds the old stereo line alone.
    EXPECT_FALSE(result.contains("opus/48000/2"));

    // No video transport lines: nothing to build the section from.
    const QString bare = lines({"m=video 9 RTP 96", "m=audio 9 RTP 111", "a=rtpmap:111 opus/48000/2"});
    EXPECT_EQ(applyAudioLayout(bare, offer), bare);
}

TEST(SdpAudioLayout, stereoOffersLoseRedFromTheFirstAudioSectionOnly)
{
    // Payload 100 still has an fmtp line in this offer, but nothing marks it as surround, so the
    // stereo path is taken.
    const QString offer = offerWithAudio("m=audio 9 RTP 111", "a=rtpmap:111 opus/48000/2");
    // Type 63 leaves the first m-line together with its rtpmap and fmtp lines. The second section
    // offers RED alone, and removing it would leave that m-line without a format.
    const QString twoAudio = lines({"m=audio 9 RTP 111 63", "a=rtpmap:111 opus/48000/2",
                                    "a=rtpmap:63 red/48000/2", "a=fmtp:63 111/111",
                                    "m=audio 9 RTP 63", "a=rtpmap:63 red/48000/2"},
                                   "\n");
    EXPECT_EQ(applyAudioLayout(twoAudio, offer),
              lines({"m=audio 9 RTP 111", "a=rtpmap:111 opus/48000/2", "m=audio 9 RTP 63",
                     "a=rtpmap:63 red/48000/2"},
                    "\n"));
    // Without RED in the answer the text comes back unchanged, and the missing closing line break
    // is not added.
    const QString noRed = lines({"m=audio 9 RTP 111", "a=rtpmap:111 opus/48000/2"});
    EXPECT_EQ(applyAudioLayout(noRed, offer), noRed);
}

TEST(SdpLines, readsPayloadTypesAndChecksIPv4)
{
    // The wildcard is returned as it stands, so callers have to expect text that is not a number.
    EXPECT_EQ(payloadTypeOfAttributeLine("a=rtcp-fb:* nack"), QString("*"));
    // A line that ends right after the payload type is still read.
    EXPECT_EQ(payloadTypeOfAttributeLine("a=fmtp:96"), QString("96"));
    // Attributes that carry no payload type give no value, even though a number follows the colon.
    EXPECT_EQ(payloadTypeOfAttributeLine("a=mid:0"), std::nullopt);

    // Both ends of the range, 0 and 255, are valid.
    for (const char *good : {"0.0.0.0", "10.1.2.3", "255.255.255.255"})
        EXPECT_TRUE(isDottedQuadIPv4(good)) << good;
    // The whole text has to be four decimal numbers from 0 to 255. Spaces, signs and empty parts
    // are refused, and so is 0255 although its value would fit. A line break must fail as well,
    // because an address written into an SDP would otherwise bring an extra line with it.
    for (const char *bad : {"256.1.1.1", "1.2.3", "1.2.3.4.5", "1.2.3.4 ", "1.2.3.4\r\na=x",
                            "a.b.c.d", "1..2.3", "+1.2.3.4", "::1", "1.2.3.0255"})
        EXPECT_FALSE(isDottedQuadIPv4(bad)) << bad;
}

} // namespace
} // namespace veltrana::sdp
