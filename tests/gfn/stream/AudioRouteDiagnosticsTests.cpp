/*
 * Checks how an audio session snapshot becomes log text and statistics facts. One shared headset
 * snapshot is rendered as the long input description and as the short route summary, and it also
 * feeds the facts for the statistics. The remaining tests pin the rules underneath: how missing
 * inputs print, when microphone latency is reported, and how a double becomes text. The texts are
 * compared literally, so a change in spacing, order or number format fails here.
 */
#include "VeltranaPhone/gfn/stream/AudioRouteDiagnostics.h"

#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

AudioSessionSnapshot headsetSession()
{
    AudioSessionSnapshot session;
    session.category = "playAndRecord";
    session.mode = "voiceChat";
    session.categoryOptions = 36;
    session.inputAvailable = true;
    session.inputChannels = 1;
    session.preferredInput = AudioPort{.type = "usbAudio", .name = "Headset"};
    session.availableInputs = QList<AudioPort>{{.type = "builtInMic", .name = "Microphone"}, {.type = "usbAudio", .name = "Headset"}};
    session.routeInputs = {{.type = "usbAudio", .name = "Headset"}};
    // Two outputs against one input, so the expected texts show the list separator and would
    // expose swapped input and output lists.
    session.routeOutputs = {{.type = "usbAudio", .name = "Headset"}, {.type = "hdmi", .name = "TV"}};
    session.sampleRate = 48000;
    // Both durations are in seconds. The input description prints 0.005 unchanged, while the route
    // summary multiplies by 1000 and shows 5.0ms, and 12.5ms for 0.0125.
    session.ioBufferDurationSeconds = 0.005;
    session.outputLatencySeconds = 0.0125;
    return session;
}

TEST(AudioRouteDiagnostics, inputDescriptionListsEverySideInOrder)
{
    EXPECT_EQ(audioInputDiagnosticsText(headsetSession(), "before microphone configuration"),
              "audio input before microphone configuration | category playAndRecord mode voiceChat options 36 | "
              "available true channels 1 | preferred [usbAudio] availableInputs [builtInMic, usbAudio] | "
              "route inputs [usbAudio] outputs [usbAudio, hdmi] | sampleRate 48000.0 ioBuffer 0.005");
}

TEST(AudioRouteDiagnostics, inputDescriptionOfASessionWithoutInputs)
{
    // The preferred input and the list of available inputs stay unset and print as [none], while
    // the empty route lists print as []. An available input with 0 channels is reported as it
    // stands.
    AudioSessionSnapshot session;
    session.category = "playback";
    session.mode = "default";
    session.inputAvailable = true;
    session.sampleRate = 44100.5;
    session.ioBufferDurationSeconds = 0.01;
    const QString text = audioInputDiagnosticsText(session, "x");
    EXPECT_TRUE(text.contains("available true channels 0 | preferred [none] availableInputs [none] | "
                              "route inputs [] outputs []"))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith("sampleRate 44100.5 ioBuffer 0.01")) << text.toStdString();
}

TEST(AudioRouteDiagnostics, routeSummaryNamesEachOutputWithItsType)
{
    EXPECT_EQ(audioSessionRouteText(headsetSession()),
              "session category playAndRecord mode voiceChat | sampleRate 48000 Hz ioBuffer 5.0ms outputLatency "
              "12.5ms | route [usbAudio:Headset, hdmi:TV]");
}

TEST(AudioRouteDiagnostics, statisticsFactsTakeRouteNamesAndLatencies)
{
    auto session = headsetSession();
    session.inputLatencySeconds = 0.004;
    const auto capturing = audioOutputFacts(session, {"Headset", "TV"}, std::chrono::milliseconds(100), 2, 48000);
    EXPECT_EQ(capturing.outputRouteName, "Headset, TV");
    EXPECT_DOUBLE_EQ(capturing.outputLatencySeconds, 0.0125);
    EXPECT_EQ(capturing.inputLatencyMs, std::optional<double>(4));
    // At 351 ms since the last capture the input latency is dropped, although the session still
    // holds 0.004 s.
    const auto idle = audioOutputFacts(session, {}, std::chrono::milliseconds(351), std::nullopt, std::nullopt);
    EXPECT_EQ(idle.outputRouteName, "");
    EXPECT_FALSE(idle.inputLatencyMs);
    EXPECT_FALSE(idle.playoutChannels);
}

TEST(AudioRouteDiagnostics, inputLatencyOnlyWhileTheMicrophoneCaptures)
{
    using std::chrono::milliseconds;
    // The limit is inclusive: 0.008 s is reported as 8 ms up to an idle time of 350 ms.
    EXPECT_EQ(microphoneInputLatencyMs(0.008, milliseconds(0)), std::optional<double>(8));
    EXPECT_EQ(microphoneInputLatencyMs(0.008, milliseconds(350)), std::optional<double>(8));
    EXPECT_FALSE(microphoneInputLatencyMs(0.008, milliseconds(351))) << "idle for more than 350 ms";
    EXPECT_FALSE(microphoneInputLatencyMs(0.008, std::nullopt)) << "never captured";
}

TEST(AudioRouteDiagnostics, shortestDecimalTextKeepsOneFractionDigit)
{
    // The text is the shortest that reads back as the same double, so 0.1 + 0.2 keeps its 17
    // digits, and whole numbers gain ".0".
    const std::pair<double, QString> cases[] = {
        {48000, "48000.0"}, {0.005, "0.005"}, {0.1 + 0.2, "0.30000000000000004"}, {0, "0.0"}, {-2, "-2.0"}};
    for (const auto &[value, text] : cases)
        EXPECT_EQ(shortestDecimalText(value), text);
}

} // namespace
} // namespace veltrana
