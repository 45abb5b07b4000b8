/*
 * Checks the text that makeNvstSdp builds from stream settings, ICE credentials, a microphone flag
 * and the stream state, along with nvstBitrates and localICECredentials. The first test pins lines
 * by their position, so it breaks when a line is added, dropped or moved. The resolution, mask and
 * colour checks look up one attribute through lineValue and do not care where its line stands. The
 * last test passes credentials read from an answer on to makeNvstSdp.
 */
#include "VeltranaPhone/gfn/stream/NvstSdp.h"

#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

// Gives the rest of the first line that starts with the prefix. The marker for an absent line
// keeps it apart from a line that is there with an empty value.
QString lineValue(const QString &text, const QString &prefix)
{
    for (const QString &line : text.split("\r\n"))
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    return QStringLiteral("<missing>");
}

TEST(NvstSdp, writesTheWorkedExampleLineByLine)
{
    StreamSettings settings;
    settings.resolution = "1920x1080";
    settings.fps = 60;
    settings.maxBitrateKbps = 50000;
    settings.colorPreference = ColorModePreference::forceSDR8;
    const QString text = makeNvstSdp(settings, {"uf", "pw", "AA:BB"}, false, {});
    const QStringList lines = text.split("\r\n");
    // 36 lines plus the empty piece after the final line break. The ASSERT ends the test on a
    // wrong count, since the positions below would then compare unrelated lines.
    ASSERT_EQ(lines.size(), 37);
    EXPECT_EQ(lines.mid(0, 8),
              (QStringList{"v=0", "o=SdpTest test_id_13 14 IN IPv4 127.0.0.1", "s=-", "t=0 0",
                           "a=general.icePassword:pw", "a=general.iceUserNameFragment:uf",
                           "a=general.dtlsFingerprint:AA:BB", "m=video 0 RTP/AVP"}));
    // Positions 18 to 27. From the maximum of 50000 the initial rate is half, 25000, and the
    // minimum 15 percent, 7500; both peak rates equal the maximum.
    EXPECT_EQ(lines.mid(18, 10),
              (QStringList{"a=video.clientViewportWd:1920", "a=video.clientViewportHt:1080",
                           "a=video.maxFPS:60", "a=video.initialBitrateKbps:25000",
                           "a=video.initialPeakBitrateKbps:50000",
                           "a=vqos.bw.maximumBitrateKbps:50000",
                           "a=vqos.bw.minimumBitrateKbps:7500", "a=vqos.bw.peakBitrateKbps:50000",
                           "a=video.bitDepth:8", "a=video.chromaFormat:0"}));
    EXPECT_EQ(lines.mid(28),
              (QStringList{"m=audio 0 RTP/AVP", "a=msid:audio", "m=application 0 RTP/AVP",
                           "a=msid:input_1", "a=ri.partialReliableThresholdMs:300",
                           "a=ri.hidDeviceMask:0", "a=ri.enablePartiallyReliableTransferGamepad:0",
                           "a=ri.enablePartiallyReliableTransferHid:0", ""}));
    // A line feed without a carriage return before it would survive the split above inside a
    // longer line.
    EXPECT_FALSE(text.contains(QRegularExpression("[^\r]\n")));
}

TEST(NvstSdp, derivesBitratesAndClampsThemToTheMaximum)
{
    struct Case
    {
        int max;
        NvstBitrates expected;
    };
    // The expected figures are the maximum, the minimum and the initial rate. For 40000 that is 15
    // percent, 6000, and half, 20000. For 20000 the 15 percent would be 3000 and is raised to
    // 5000; for 8000 the half, 4000, is raised too. A zero or negative maximum counts as 5000.
    const std::vector<Case> cases = {
        {20000, {20000, 5000, 10000}}, {30000, {30000, 5000, 15000}},
        {40000, {40000, 6000, 20000}}, {100000, {100000, 15000, 50000}},
        {8000, {8000, 5000, 5000}},
        // Below the 5000 floor the floor would exceed the maximum.
        {3000, {3000, 3000, 3000}},
        {0, {5000, 5000, 5000}}, {-7, {5000, 5000, 5000}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(nvstBitrates(c.max), c.expected) << c.max;
}

TEST(NvstSdp, readsResolutionMaskMicrophoneAndColour)
{
    struct Case
    {
        const char *resolution;
        int width;
        int height;
    };
    // The separator may be a capital X, and a single number serves as both width and height. Empty
    // or non-numeric text falls back to 1920x1080.
    for (const Case &c : std::vector<Case>{{"1280x720", 1280, 720},
                                           {"1920X1080", 1920, 1080},
                                           {"2560", 2560, 2560},
                                           {"", 1920, 1080},
                                           {"axb", 1920, 1080}}) {
        StreamSettings settings;
        settings.resolution = c.resolution;
        const QString text = makeNvstSdp(settings, {}, false, {});
        EXPECT_EQ(lineValue(text, "a=video.clientViewportWd:"), QString::number(c.width)) << c.resolution;
        EXPECT_EQ(lineValue(text, "a=video.clientViewportHt:"), QString::number(c.height)) << c.resolution;
    }

    struct MaskCase
    {
        quint32 mask;
        bool dualShock;
        const char *expected;
    };
    // The bit of value 4 has to be set and the game has to support the controller. 15 contains
    // that bit and 11 (8+2+1) does not; with all bits set the result is still just 4.
    for (const MaskCase &c : std::vector<MaskCase>{{15, true, "4"}, {15, false, "0"}, {11, true, "0"},
                                                   {0xFFFFFFFF, true, "4"}}) {
        NvstSdpStreamState state;
        state.serverHidMask = c.mask;
        state.gameSupportsDualShock = c.dualShock;
        EXPECT_EQ(lineValue(makeNvstSdp({}, {}, false, state), "a=ri.hidDeviceMask:"), c.expected);
    }

    // Protocol version 3 turns the gamepad value from the 0 of the worked example into 65535.
    NvstSdpStreamState av1;
    av1.protocolVersion = 3;
    EXPECT_EQ(lineValue(makeNvstSdp({}, {}, false, av1), "a=ri.enablePartiallyReliableTransferGamepad:"),
              "65535");

    // The microphone section has its fixed place between the audio and application sections, so
    // the neighbouring lines are part of the match.
    const QString withMic = makeNvstSdp({}, {}, true, {});
    EXPECT_TRUE(withMic.contains("a=msid:audio\r\nm=mic 0 RTP/AVP\r\na=msid:mic\r\n"
                                 "a=rtpmap:0 PCMU/8000\r\nm=application 0 RTP/AVP\r\n"));

    StreamSettings tenBit;
    tenBit.codec = VideoCodec::h265;
    tenBit.colorPreference = ColorModePreference::preferSDR10;
    tenBit.chromaFormat = ChromaFormat::yuv444;
    NvstSdpStreamState capable;
    capable.colorCapabilities.tenBitDecodeAvailable = true;
    const QString ten = makeNvstSdp(tenBit, {}, false, capable);
    EXPECT_EQ(lineValue(ten, "a=video.bitDepth:"), "10");
    EXPECT_EQ(lineValue(ten, "a=video.chromaFormat:"), "1");
    // Without 10-bit decode the same preference falls back to 8-bit.
    EXPECT_EQ(lineValue(makeNvstSdp(tenBit, {}, false, {}), "a=video.bitDepth:"), "8");
}

TEST(NvstSdp, takesCredentialsFromTheAnswer)
{
    // The answer mixes both line endings and has spaces around the first fragment, which are
    // trimmed. Of the two ice-ufrag lines the first one wins.
    EXPECT_EQ(localICECredentials("v=0\na=ice-ufrag: uf1 \r\na=ice-pwd:pw1\r\na=ice-ufrag:uf2\n"
                                  "a=fingerprint:sha-256 AA:BB\n"),
              (LocalIceCredentials{"uf1", "pw1", "AA:BB"}));
    // A fingerprint with another hash than sha-256 is not taken, and a missing ufrag stays empty
    // instead of failing the whole read.
    const auto noFingerprint = localICECredentials("a=ice-pwd:p\na=fingerprint:sha-1 CC\n");
    EXPECT_EQ(noFingerprint, (LocalIceCredentials{"", "p", ""}));
    // An empty fingerprint still gets its line, with nothing after the colon.
    const QString text = makeNvstSdp({}, noFingerprint, false, {});
    EXPECT_TRUE(text.contains("\r\na=general.dtlsFingerprint:\r\n"));
}

} // namespace
} // namespace veltrana
