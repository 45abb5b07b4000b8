/*
 * Pins the exact text of the statistics overlay: headline numbers, the rows of each section, and
 * the header and location texts. The tests fill plain stats structures, pass them to the
 * formatting functions and compare titles, labels, values and warning flags with literal strings.
 * Rounding differs from row to row, with some values cut to whole units and others rounded, so the
 * inputs sit close to the steps. The current time is handed in as an argument, which keeps the
 * duration texts repeatable.
 */
#include "EnglishTexts.h"

#include "VeltranaPhone/ui/stream/overlay/StatsFormats.h"
#include "VeltranaPhone/ui/stream/overlay/StatsHUDSnapshot.h"

#include <gtest/gtest.h>

#include <limits>

namespace veltrana {

// GoogleTest finds this by argument lookup, so it must stand in the same namespace as the row type
// and outside the unnamed one. A failed comparison then prints a row as {label = value}, with " !"
// after the value for a warning.
void PrintTo(const StatsRow &row, std::ostream *os)
{
    *os << '{' << row.label.toStdString() << " = " << row.value.toStdString() << (row.warning ? " !" : "") << '}';
}

namespace {

using namespace statsformat;

// Fixes the requested side of the colour state and lets a test vary only what was detected and why
// a fallback happened. Without arguments nothing is known about the received picture.
StreamColorState colorState(std::optional<DetectedColorMode> detected = std::nullopt,
                            std::optional<ChromaFormat> chroma = std::nullopt,
                            std::optional<ColorFallbackReason> fallback = std::nullopt)
{
    // The constructor takes the fallback before the chroma format, the other way round from this
    // helper's parameters.
    return StreamColorState(ColorModePreference::automatic, StreamColorMode::sdr8, HDRSupport::unknown,
                            std::nullopt, detected, fallback, chroma);
}

QString valueOf(const StatsSection &section, const QString &label)
{
    for (const StatsRow &row : section.rows)
        if (row.label == label)
            return row.value;
    // A missing row gives a text that names the label, so the failure explains itself and cannot
    // be taken for an empty value. When a label occurs twice, the first row wins.
    return QStringLiteral("<no row %1>").arg(label);
}

TEST(StatsHeadline, RoundsPositiveValuesAndDashesTheRest)
{
    // Positive values round to the nearest whole number with halves going up: 59.5 gives 60, 59.4
    // gives 59 and 0.5 gives 1. Zero, negative, NaN and infinite values show an en dash instead of
    // a number.
    const struct { double value; const char *text; } cases[] = {
        {59.5, "60"}, {59.4, "59"}, {0.5, "1"}, {0, "\u2013"}, {-3, "\u2013"},
        {std::numeric_limits<double>::quiet_NaN(), "\u2013"},
        {std::numeric_limits<double>::infinity(), "\u2013"}, {144, "144"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(headlineText(c.value), QString::fromUtf8(c.text));
    }
}

TEST(StatsHeadline, PingColourStepsAtFortyAndEighty)
{
    // Each limit belongs to the higher level: 39.9 is neutral but 40 is elevated, and 79.9 is
    // elevated but 80 is high. Zero and negative times stay neutral.
    const struct { double rtt; PingLevel level; } cases[] = {
        {0, PingLevel::neutral}, {-1, PingLevel::neutral}, {39.9, PingLevel::neutral},
        {40, PingLevel::elevated}, {79.9, PingLevel::elevated}, {80, PingLevel::high}, {250, PingLevel::high},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rtt);
        EXPECT_EQ(pingLevel(c.rtt), c.level);
    }
}

TEST(StatsNetworkSection, FormatsEveryRowWithoutLocaleOrWarnings)
{
    StreamStats stats;
    // 1.25 is an exact tie in binary and must go up to 1.3, while a loss of 0.04 shows as 0.0. The
    // bitrate is cut, not rounded: 23,456 kbps gives 23 Mbps, where rounding to the nearest would
    // give the same, so the edge cases are in the next test.
    stats.jitterMs = 1.25;
    stats.packetLossPercent = 0.04;
    stats.bitrateKbps = 23'456;
    stats.availableIncomingBitrateKbps = 41'000;
    stats.selectedNetworkPath = QStringLiteral("turn_udp_relay");
    const StatsSection section = networkSection(stats, QStringLiteral("EU-WEST-2"));
    EXPECT_EQ(section.title, QStringLiteral("Network"));
    const QList<StatsRow> expected = {
        {QStringLiteral("Jitter / loss"), QStringLiteral("1.3 ms / 0.0 %")},
        {QStringLiteral("Bitrate"), QStringLiteral("23 Mbps (max 41)")},
        {QStringLiteral("Connection"), QStringLiteral("TURN/UDP relay")},
        {QStringLiteral("Server location"), QStringLiteral("EU-WEST-2")},
    };
    EXPECT_EQ(section.rows, expected);
}

TEST(StatsNetworkSection, BitrateAndPathEdges)
{
    // Whole megabits are cut towards zero: 999 kbps gives 0, and -2500 gives -2, not -3. The
    // maximum appears when the raw kbps value is above zero, so 1 kbps still prints "(max 0)"
    // while 0 leaves the bracket out. A path name that has no text of its own is shown as it came.
    const struct { std::int64_t kbps; std::int64_t available; const char *path; const char *bitrate; const char *connection; } cases[] = {
        {999, 0, "direct_udp", "0 Mbps", "Direct UDP"},
        {1000, 1, "tcp_tls_fallback", "1 Mbps (max 0)", "TCP/TLS fallback"},
        {-2500, 0, "quic-experimental", "-2 Mbps", "quic-experimental"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bitrate);
        StreamStats stats;
        stats.bitrateKbps = c.kbps;
        stats.availableIncomingBitrateKbps = c.available;
        stats.selectedNetworkPath = QString::fromLatin1(c.path);
        const StatsSection section = networkSection(stats, {});
        EXPECT_EQ(valueOf(section, QStringLiteral("Bitrate")), QString::fromUtf8(c.bitrate));
        EXPECT_EQ(valueOf(section, QStringLiteral("Connection")), QString::fromUtf8(c.connection));
    }
}

TEST(StatsVideoSection, RowsInOrderWithTheOptionalQualitySecond)
{
    StreamStats stats;
    stats.resolutionWidth = 1920;
    stats.resolutionHeight = 1080;
    stats.framesDropped = 12;
    stats.freezeCount = 3;
    // The buffer times are cut to whole milliseconds, 41.9 to 41 and 20.2 to 20. Decode and
    // processing times keep two rounded decimals, so 10.006 becomes 10.01.
    stats.jitterBufferDelayMs = 41.9;
    stats.jitterBufferTargetDelayMs = 20.2;
    stats.decodeTimeMs = 3.14159;
    stats.processingDelayMs = 10.006;
    stats.codec = QStringLiteral("H264");

    // Without a quality request the section has six rows, and that row is left out entirely
    // instead of being shown empty.
    const StatsSection plain = videoSection(stats, colorState(DetectedColorMode::sdr8), std::nullopt);
    const QList<StatsRow> expected = {
        {QStringLiteral("Resolution"), QStringLiteral("1920\u00D71080")},
        {QStringLiteral("Drops / freezes"), QStringLiteral("12 / 3")},
        {QStringLiteral("Jitter buffer"), QStringLiteral("41 / 20 ms")},
        {QStringLiteral("Decode time"), QStringLiteral("3.14 ms")},
        {QStringLiteral("Processing delay"), QStringLiteral("10.01 ms")},
        {QStringLiteral("Format"), QStringLiteral("H264 \u00B7 SDR 8-bit")},
    };
    EXPECT_EQ(plain.title, QStringLiteral("Video"));
    EXPECT_EQ(plain.rows, expected);

    const StatsSection withQuality = videoSection(stats, colorState(), StatsQualityRequest{QStringLiteral("1440p")});
    // The quality row goes in at index 1, directly after the resolution, and moves the other rows
    // down by one.
    ASSERT_EQ(withQuality.rows.size(), 7);
    EXPECT_EQ(withQuality.rows[1], (StatsRow{QStringLiteral("Max Stream Quality"), QStringLiteral("1440p")}));
}

TEST(StatsVideoSection, FormatTextJoinsWhatIsKnown)
{
    // Known parts are joined with a middle dot and unknown ones leave no gap: an empty codec with
    // a known mode starts directly with the mode. HW appears only for true; false and an absent
    // value both add nothing. When no part is known the whole text is Unknown.
    const struct {
        const char *codec;
        std::optional<DetectedColorMode> mode;
        std::optional<ChromaFormat> chroma;
        std::optional<bool> powerEfficient;
        const char *text;
    } cases[] = {
        {"H265", DetectedColorMode::hdr10, ChromaFormat::yuv444, true, "H265 \u00B7 HDR10 \u00B7 4:4:4 \u00B7 HW"},
        {"", std::nullopt, std::nullopt, false, "Unknown"},
        {"", std::nullopt, std::nullopt, std::nullopt, "Unknown"},
        {"AV1", DetectedColorMode::sdr10, ChromaFormat::yuv420, std::nullopt, "AV1 \u00B7 SDR 10-bit \u00B7 4:2:0"},
        {"", DetectedColorMode::unknown10Bit, std::nullopt, true, "Unknown 10-bit \u00B7 HW"},
        {"H264", DetectedColorMode::unknown8Bit, std::nullopt, false, "H264 \u00B7 Unknown 8-bit"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        StreamStats stats;
        stats.codec = QString::fromLatin1(c.codec);
        stats.powerEfficientDecoder = c.powerEfficient;
        EXPECT_EQ(videoFormatText(stats, colorState(c.mode, c.chroma)), QString::fromUtf8(c.text));
    }
}

TEST(StatsDeviceSection, ValuesAndWarnings)
{
    // The inputs come first, then the expected display and decoder texts, each followed by its
    // warning flag, and last the flag for the NACK / PLI row.
    struct Case {
        const char *name;
        double displayHz;
        double fps;
        const char *thermal;
        bool lowPower;
        std::int64_t software;
        std::int64_t errors;
        std::int64_t rebuilds;
        std::int64_t pli;
        const char *display;
        bool displayWarning;
        const char *decoder;
        bool decoderWarning;
        bool nackWarning;
    };
    // A 60 Hz display warns under a 120 fps stream, but 118 Hz is close enough. A rate of 0 shows
    // a dash and gives no warning, although it is below the stream's rate. Serious and critical
    // heat warn even when the display keeps up. For the decoder, one software frame or some errors
    // raise the warning, while two resets alone do not.
    const Case cases[] = {
        {"healthy", 120, 120, "nominal", false, 0, 0, 0, 0,
         "120 Hz \u00B7 nominal", false, "Hardware \u00B7 0 resets \u00B7 0 errors", false, false},
        {"display slower than the stream", 60, 120, "fair", false, 0, 0, 2, 0,
         "60 Hz \u00B7 fair", true, "Hardware \u00B7 2 resets \u00B7 0 errors", false, false},
        {"within five hertz", 118, 120, "", false, 0, 0, 0, 1,
         "118 Hz \u00B7 \u2013", false, "Hardware \u00B7 0 resets \u00B7 0 errors", false, true},
        {"no display rate", 0, 120, "", false, 1, 0, 0, 0,
         "\u2013 \u00B7 \u2013", false, "Software \u00B7 0 resets \u00B7 0 errors", true, false},
        {"serious heat and low power", 59.6, 30, "serious", true, 0, 4, 0, 0,
         "60 Hz \u00B7 serious \u00B7 Low Power", true, "Hardware \u00B7 0 resets \u00B7 4 errors", true, false},
        {"critical heat", 60, 60, "critical", false, 0, 0, 0, 0,
         "60 Hz \u00B7 critical", true, "Hardware \u00B7 0 resets \u00B7 0 errors", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StreamStats stats;
        stats.fps = c.fps;
        // The same NACK count in each case, so the warning on the last row can depend only on the
        // PLI count: 0 gives none, 1 gives one.
        stats.nackCount = 7;
        stats.pliCount = c.pli;
        stats.device.displayRefreshHz = c.displayHz;
        stats.device.thermalState = QString::fromLatin1(c.thermal);
        stats.device.lowPowerMode = c.lowPower;
        stats.device.softwareDecodedFrames = c.software;
        stats.device.decoderErrors = c.errors;
        stats.device.decoderRebuilds = c.rebuilds;
        const StatsSection section = deviceSection(stats);
        ASSERT_EQ(section.rows.size(), 3);
        EXPECT_EQ(section.title, QStringLiteral("Device"));
        EXPECT_EQ(section.rows[0], (StatsRow{QStringLiteral("Display \u00B7 Thermal"), QString::fromUtf8(c.display), c.displayWarning}));
        EXPECT_EQ(section.rows[1], (StatsRow{QStringLiteral("Decoder"), QString::fromUtf8(c.decoder), c.decoderWarning}));
        EXPECT_EQ(section.rows[2], (StatsRow{QStringLiteral("NACK / PLI"), QStringLiteral("7 / %1").arg(c.pli), c.nackWarning}));
    }
}

TEST(StatsAudioSection, FormatsEveryRow)
{
    AudioStats audio;
    // The buffer values are cut, 60.9 to 60, while the rates and latencies are rounded: 1.6 gives
    // 2, 0.4 gives 0, 2.5 gives 3 and 12.6 gives 13. Stretched time carries a plus and accelerated
    // time a real minus sign, not a hyphen.
    audio.jitterBufferCurrentMs = 60.9;
    audio.jitterBufferTargetMs = 40.1;
    audio.concealedMsPerSecond = 1.6;
    audio.stretchedMsPerSecond = 0.4;
    audio.acceleratedMsPerSecond = 2.5;
    audio.inputLatencyMs = 12.6;
    audio.outputLatencyMs = 20.4;
    audio.codecName = QStringLiteral("opus");
    // Codec and output channels differ on purpose: the Format row must use the codec's six (5.1
    // Surround) and the Output row the device's two (Stereo).
    audio.codecChannels = 6;
    audio.outputChannels = 2;
    audio.outputSampleRateHz = 44'100;
    audio.outputRouteName = QStringLiteral("Speaker");
    const QList<StatsRow> expected = {
        {QStringLiteral("Jitter buffer"), QStringLiteral("60 / 40 ms")},
        {QStringLiteral("Conceal / stretch"), QStringLiteral("2 \u00B7 +0/\u22123 ms/s")},
        {QStringLiteral("Input latency"), QStringLiteral("13 ms")},
        {QStringLiteral("Output latency"), QStringLiteral("20 ms")},
        {QStringLiteral("Format"), QStringLiteral("opus 5.1 Surround")},
        {QStringLiteral("Output"), QStringLiteral("Stereo @ 44 kHz \u00B7 Speaker")},
    };
    const StatsSection section = audioSection(audio);
    EXPECT_EQ(section.title, QStringLiteral("Audio"));
    EXPECT_EQ(section.rows, expected);
}

TEST(StatsAudioSection, AbsentAndUnknownValues)
{
    AudioStats audio;
    // Only this half of the pair is invalid, so it alone turns into a dash and the target next to
    // it still prints as 0. The other fields keep their defaults, which show as a dash or Unknown.
    audio.jitterBufferCurrentMs = std::numeric_limits<double>::quiet_NaN();
    const StatsSection empty = audioSection(audio);
    EXPECT_EQ(valueOf(empty, QStringLiteral("Input latency")), QStringLiteral("\u2013"));
    EXPECT_EQ(valueOf(empty, QStringLiteral("Format")), QStringLiteral("Unknown"));
    EXPECT_EQ(valueOf(empty, QStringLiteral("Output")), QStringLiteral("Unknown"));
    EXPECT_EQ(valueOf(empty, QStringLiteral("Jitter buffer")), QStringLiteral("\u2013 / 0 ms"));

    // Only 6 and 8 have surround names; the other counts here, even 1 and 0, read as Stereo.
    const struct { std::int64_t channels; const char *text; } channelCases[] = {
        {6, "5.1 Surround"}, {8, "7.1 Surround"}, {2, "Stereo"}, {1, "Stereo"}, {0, "Stereo"},
    };
    for (const auto &c : channelCases)
        EXPECT_EQ(channelText(c.channels), QString::fromUtf8(c.text)) << c.channels;

    audio.outputChannels = 8;
    // Kilohertz are cut, so 47,999 Hz gives 47. The route name is still empty, and then the
    // separator in front of it is dropped too.
    audio.outputSampleRateHz = 47'999;
    EXPECT_EQ(valueOf(audioSection(audio), QStringLiteral("Output")), QStringLiteral("7.1 Surround @ 47 kHz"));
}

TEST(StatsSessionSection, DurationFromTheStartDate)
{
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    // 3725 s is 1 h, 2 min and 5 s, shown as 1:02:05. Hours run on past a day, so 100 hours stay
    // 100:00:00. Parts of a second are cut, which makes 59,999 ms 0:00:59. No start date, or one
    // 30 s in the future, gives zero and not a negative time.
    const struct { std::optional<QDateTime> start; const char *text; } cases[] = {
        {std::nullopt, "0:00:00"},
        {now.addSecs(-3725), "1:02:05"},
        {now.addSecs(-100 * 3600), "100:00:00"},
        {now.addMSecs(-59'999), "0:00:59"},
        {now.addSecs(30), "0:00:00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const StatsSection section = sessionSection(c.start, now);
        EXPECT_EQ(section.title, QStringLiteral("Session"));
        EXPECT_EQ(section.rows, (QList<StatsRow>{{QStringLiteral("Duration"), QString::fromUtf8(c.text)}}));
    }
}

TEST(StatsCoreColumn, SectionsInOrder)
{
    const QList<StatsSection> sections = coreSections({}, {}, colorState(), std::nullopt, QStringLiteral("X"),
                                                      std::nullopt, QDateTime::currentDateTimeUtc());
    QStringList titles;
    for (const StatsSection &s : sections)
        titles << s.title;
    EXPECT_EQ(titles, (QStringList{"Network", "Video", "Device", "Audio", "Session"}));
    // No quality request was passed, so the video section keeps its six basic rows.
    EXPECT_EQ(sections[1].rows.size(), 6);
}

TEST(StatsDebugColumn, FixedRowsThenTheConditionalOnes)
{
    StreamStats stats;
    stats.nackCount = 4;
    stats.pliCount = 2;
    stats.firCount = 1;
    stats.retransmittedPackets = 90;
    // One decimal each: 0.25 goes up to 0.3, 1.94 goes down to 1.9, and 12 still prints as 12.0.
    stats.inputQueueP50Ms = 0.25;
    stats.inputQueueP95Ms = 1.94;
    stats.inputQueueMaxMs = 12;
    stats.inputBufferedBytes = 512;
    stats.inputChannelState = QStringLiteral("open");

    // The fields behind the conditional rows are still at their defaults here, so only the four
    // fixed rows may appear.
    const StatsSection fixedOnly = debugSection(stats, colorState(), false);
    const QList<StatsRow> fixedRows = {
        {QStringLiteral("NACK/PLI/FIR"), QStringLiteral("4/2/1")},
        {QStringLiteral("Retransmits"), QStringLiteral("90")},
        {QStringLiteral("Input queue"), QStringLiteral("p50 0.3 \u00B7 p95 1.9 \u00B7 max 12.0 ms")},
        {QStringLiteral("Input buffer"), QStringLiteral("512 B (open)")},
    };
    EXPECT_EQ(fixedOnly.title, QStringLiteral("Debug"));
    EXPECT_EQ(fixedOnly.rows, fixedRows);

    stats.decoderImplementation = QStringLiteral("libavcodec");
    stats.powerEfficientDecoder = true;
    stats.inputDropped = 3;
    stats.inputSuperseded = 17;
    stats.localCandidateType = QStringLiteral("host");
    stats.remoteCandidateType = QStringLiteral("srflx");
    stats.selectedProtocol = QStringLiteral("udp");
    const auto fallback = ColorFallbackReason::gameHDRUnsupported;
    const StatsSection all = debugSection(stats, colorState(std::nullopt, std::nullopt, fallback), true);
    // Four fixed rows plus six conditional ones. They are checked by index because the order
    // counts and because the label "Input queue" occurs more than once.
    ASSERT_EQ(all.rows.size(), 10);
    EXPECT_EQ(all.rows[4], (StatsRow{QStringLiteral("Decoder"), QStringLiteral("libavcodec (Hardware)")}));
    // Dropped input is marked as a warning; the coalesced snapshots in the next row are only
    // information and must stay unmarked.
    EXPECT_EQ(all.rows[5], (StatsRow{QStringLiteral("Input queue"), QStringLiteral("Input drops 3"), true}));
    EXPECT_EQ(all.rows[6].value, QStringLiteral("Analog snapshots coalesced 17"));
    EXPECT_FALSE(all.rows[6].warning);
    EXPECT_EQ(all.rows[7], (StatsRow{QStringLiteral("ICE path"), QStringLiteral("host \u2192 srflx (udp)")}));
    // The expected text comes from the same function, so this pins which description is shown and
    // that it warns, not its wording.
    EXPECT_EQ(all.rows[8], (StatsRow{QStringLiteral("Fallback"), localizedDescription(fallback), true}));
    EXPECT_EQ(all.rows[9], (StatsRow{QStringLiteral("RTC Event Log"), QStringLiteral("RTC event log active")}));
}

TEST(StatsSnapshotTexts, TitleAndServerLocation)
{
    EXPECT_EQ(headerTitle({}), QStringLiteral("GPU"));
    // Only an empty name is replaced by GPU; blanks pass unchanged, unlike in serverLocation,
    // which trims its zone.
    EXPECT_EQ(headerTitle(QStringLiteral("   ")), QStringLiteral("   "));
    EXPECT_EQ(headerTitle(QStringLiteral("RTX 4080")), QStringLiteral("RTX 4080"));

    // The zone wins when something is left after trimming, and it keeps its letter case: east-1
    // stays lower case. A blank zone falls back to the server, which is put in capitals. When both
    // are blank or absent the text is Unknown.
    const struct { const char *zone; std::optional<QString> server; const char *text; } cases[] = {
        {" \n\t", QStringLiteral("eu-west-2"), "EU-WEST-2"},
        {"east-1", QStringLiteral("eu-west-2"), "east-1"},
        {"  np-ams-03 \n", std::nullopt, "np-ams-03"},
        {"", QStringLiteral("  "), "Unknown"},
        {"", std::nullopt, "Unknown"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(serverLocation(QString::fromLatin1(c.zone), c.server), QString::fromUtf8(c.text));
    }
    EXPECT_EQ(overlayAccessibleLabel(StreamStatsMode::compact), QStringLiteral("Statistics: Compact"));
    EXPECT_EQ(overlayAccessibleLabel(StreamStatsMode::standard), QStringLiteral("Statistics: Standard"));
}

} // namespace
} // namespace veltrana
