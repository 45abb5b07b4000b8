/*
 * Checks the controller's life cycle and colour state: connecting, failing and disconnecting, and
 * how settings, display abilities, decoded frames and the server's HDR answer shape the reported
 * colour mode. Tests change settings on the harness first, since connect passes them on, then read
 * the controller's properties or count its change signals. Connecting runs against a local server
 * and may suspend, so some tests hold the running task themselves to act in the middle of it.
 * Disconnect must undo what connect, offer and handshake built, and a connect after a failure does
 * the same cleaning first.
 */
#include "tests/support/QtPrinters.h"
#include "StreamControllerHarness.h"


using namespace veltrana;
using namespace veltrana::testing;

// Covers what is already set once signaling is open and before an offer arrives: session details
// copied into the figures, microphone permission asked once, and the input channel still closed.
TEST(GFNStreamController, connectOpensSignalingAndSetsUpTheStream)
{
    StreamControllerHarness h;
    h.settings.diagnosticsEnabled = true;
    h.settings.enableRtcEventLog = true;
    h.settings.statsMode = StreamStatsMode::compact;
    h.connect();
    auto &c = *h.controller;

    EXPECT_EQ(c.state(), StreamState::connecting());
    EXPECT_EQ(c.connectionGeneration(), 1u);
    // Fatal, because the next line reads through the pointer.
    ASSERT_NE(c.signaling(), nullptr);
    EXPECT_EQ(c.signaling()->sessionId(), "S1");
    EXPECT_TRUE(c.microphoneAuthorizedForConnection());
    EXPECT_EQ(h.audio->permissionAsked, 1);
    EXPECT_TRUE(c.gameSupportsDualShock());
    EXPECT_EQ(c.stats().gpuType, "RTX 4080");
    EXPECT_EQ(c.stats().serverZone, "AMS-04");
    EXPECT_EQ(c.stats().inputChannelState, "closed");
    EXPECT_EQ(c.statsMode(), StreamStatsMode::compact);
    // Normalising must not switch off what the caller asked for.
    EXPECT_TRUE(c.diagnosticsEnabled());
    EXPECT_TRUE(c.settings().diagnosticsEnabled);
    EXPECT_TRUE(c.settings().enableRtcEventLog);
}

TEST(GFNStreamController, secondConnectWhileConnectingChangesNothing)
{
    StreamControllerHarness h;
    h.connect();
    auto &c = *h.controller;
    // Kept to show that the same client object is still in use after the second call, not an equal
    // replacement.
    const auto client = c.signaling();
    SignalCounter stateSpy(&c, &GFNStreamController::stateChanged);
    Started<void> again(c.connect(h.session, h.settings, true, std::nullopt, std::nullopt, std::nullopt));
    // The second call finishes without suspending, so no wait is needed before the checks.
    EXPECT_TRUE(again.isDone());
    EXPECT_EQ(c.signaling(), client);
    EXPECT_EQ(c.connectionGeneration(), 1u);
    EXPECT_EQ(stateSpy.count(), 0);
}

TEST(GFNStreamController, aFailedSignalingConnectionFailsTheStream)
{
    StreamControllerHarness h;
    h.server.setBehaviour(LocalWebSocketServer::Behaviour::rejectUpgrade);
    h.make();
    Started<void> connecting(h.controller->connect(h.session, h.settings, true, std::nullopt, std::nullopt, std::nullopt));
    // The refused upgrade happens on a real socket, so this waits in real time, for up to 25
    // seconds.
    ASSERT_TRUE(waitUntil([&] { return connecting.isDone(); }, std::chrono::seconds(25)));
    EXPECT_TRUE(h.controller->state().is(StreamState::Case::failed));
    EXPECT_FALSE(h.controller->state().text().isEmpty());
}

// Holds connect at the permission question, disconnects, then lets it go on. Connect must notice
// the disconnect when it resumes and leave the state idle.
TEST(GFNStreamController, disconnectDuringThePermissionStopsConnect)
{
    StreamControllerHarness h;
    h.audio->holdPermission = std::make_shared<AsyncResult<void>>();
    h.make();
    Started<void> connecting(h.controller->connect(h.session, h.settings, true, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_FALSE(connecting.isDone());
    h.controller->disconnect();
    // Released only after disconnect. The other way round, connect could go on to open signaling
    // first and the case would not be tested.
    h.audio->holdPermission->setValue();
    ASSERT_TRUE(waitUntil([&] { return connecting.isDone(); }));
    EXPECT_EQ(h.controller->state(), StreamState::idle());
    EXPECT_EQ(h.controller->signaling(), nullptr);
    drainEvents();
    // The server saw no connection at all, so connect gave up before signaling and did not merely
    // close it again.
    EXPECT_EQ(h.server.tlsConnections(), 0);
}

// With the microphone switched off the permission prompt is skipped entirely, and the connection
// counts as not authorised.
TEST(GFNStreamController, microphoneSettingOffAsksNoPermission)
{
    StreamControllerHarness h;
    h.settings.micEnabled = false;
    h.connect();
    EXPECT_EQ(h.audio->permissionAsked, 0);
    EXPECT_FALSE(h.controller->microphoneAuthorizedForConnection());
}

TEST(GFNStreamController, connectFromFailedTearsDownWhatTheFailedAttemptLeft)
{
    StreamControllerHarness h;
    h.connect();
    h.offer();
    // The controller may destroy the old connection: ask the flag that outlives it.
    const auto oldClosed = h.factory.closed.back();
    // Marks the failure directly while the peer connection from the offer is still open, which is
    // the left-over the next connect has to clear.
    h.controller->markFailed("broken");
    h.connect();
    EXPECT_TRUE(*oldClosed) << "the failed attempt's peer connection still runs";
    // The new attempt has had no offer yet, so a peer connection found here could only be the old
    // one.
    EXPECT_EQ(h.controller->peerConnection(), nullptr);
    EXPECT_EQ(h.controller->inputDataChannel(), nullptr);
    EXPECT_FALSE(h.controller->signalingComplete());
    EXPECT_EQ(h.controller->state(), StreamState::connecting());
}

// A change signal is sent only when the value differs. For the failed state the text is part of
// the value: repeating "session ended" is silent, while "another" is announced.
TEST(GFNStreamController, equalWritesAreNotAnnounced)
{
    StreamControllerHarness h;
    auto &c = h.make();
    SignalCounter state(&c, &GFNStreamController::stateChanged);
    SignalCounter mode(&c, &GFNStreamController::statsModeChanged);
    SignalCounter diagnostics(&c, &GFNStreamController::diagnosticsEnabledChanged);
    c.markFailed("session ended");
    c.markFailed("session ended");
    EXPECT_EQ(state.count(), 1);
    c.markFailed("another");
    EXPECT_EQ(state.count(), 2);
    // Off and false are the values a new controller starts with, so these two writes change
    // nothing.
    c.setStatsMode(StreamStatsMode::off);
    c.setDiagnosticsEnabled(false);
    EXPECT_EQ(mode.count(), 0);
    EXPECT_EQ(diagnostics.count(), 0);
    c.setStatsMode(StreamStatsMode::standard);
    EXPECT_EQ(mode.count(), 1);
    // The empty job acts as a barrier: the snapshot below has to see the latency sampling that the
    // standard mode switched on.
    c.inputSendPath().runOnSendQueue([] {});
    EXPECT_TRUE(c.inputSendPath().stateSnapshot().latencySamplingEnabled);
}

// A view attached before any connect is set up at once with pacing off at 60 fps, and set up again
// when connect brings in new settings.
TEST(GFNStreamController, attachVideoViewConfiguresPacingAndRoutesMenuPresses)
{
    StreamControllerHarness h;
    auto &c = h.make();
    auto view = std::make_shared<FakeVideoSurface>();
    c.attachVideoView(view);
    ASSERT_EQ(view->pacing.size(), 1u);
    EXPECT_EQ(view->pacing.back(), (std::pair<bool, int>{false, 60}));
    EXPECT_EQ(view->diagnostics, (std::vector<bool>{false}));
    ASSERT_TRUE(view->menuPress);
    view->menuPress();
    view->menuPress();
    EXPECT_EQ(c.menuPressCount(), 2);

    h.settings.adaptiveFramePacing = true;
    h.settings.fps = 120;
    h.connect();
    // The view was not attached again, so this entry comes from connect passing the settings to
    // the view it already had.
    EXPECT_EQ(view->pacing.back(), (std::pair<bool, int>{true, 120}));
}

// The colour mode to request depends on codec, preference and display together. H.264 gives 8-bit
// SDR even when HDR is preferred, AV1 does so for the 10-bit SDR preference, and the automatic
// codec without an HDR display falls back from HDR to 10-bit SDR.
TEST(GFNStreamController, colourRequestFollowsCodecAndCapabilities)
{
    struct Case
    {
        VideoCodec codec;
        ColorModePreference preference;
        bool tenBit;
        bool display;
        StreamColorMode requested;
        HDRSupport displaySupport;
    };
    const std::vector<Case> cases{
        {VideoCodec::h265, ColorModePreference::automatic, true, true, StreamColorMode::hdr10, HDRSupport::supported},
        {VideoCodec::h265, ColorModePreference::forceSDR8, true, true, StreamColorMode::sdr8, HDRSupport::supported},
        {VideoCodec::h264, ColorModePreference::preferHDR, true, true, StreamColorMode::sdr8, HDRSupport::supported},
        {VideoCodec::av1, ColorModePreference::preferSDR10, true, true, StreamColorMode::sdr8, HDRSupport::supported},
        {VideoCodec::automatic, ColorModePreference::preferHDR, true, false, StreamColorMode::sdr10, HDRSupport::unsupported},
    };
    for (const auto &test : cases) {
        StreamControllerHarness h;
        h.settings.codec = test.codec;
        h.settings.colorPreference = test.preference;
        h.capabilities.supportsHardware10BitDecode = test.tenBit;
        h.capabilities.displaySupportsHDR = test.display;
        h.connect();
        const auto &color = h.controller->colorState();
        // The enum values are cast to numbers so that a failing row can be named in the message.
        EXPECT_EQ(color.requestedMode, test.requested) << int(test.codec) << "/" << int(test.preference);
        EXPECT_EQ(color.displayHDRSupport, test.displaySupport);
        EXPECT_EQ(color.preference(), test.preference);
    }
}

// Feeds three decoded formats to a controller that asked for HDR10 and checks the reason given
// when the picture differs. The reason is worked out anew for each format, replacing the one
// before.
TEST(GFNStreamController, decodedFormatsSetDetectedModeChromaAndFallbackReason)
{
    StreamControllerHarness h;
    h.connect(); // automatic with everything available: hdr10 requested
    auto &c = *h.controller;
    ASSERT_EQ(c.colorState().requestedMode, StreamColorMode::hdr10);

    DecodedVideoFormat format;
    format.mode = DetectedColorMode::sdr8;
    // This pixel format code maps to 4:2:0 chroma, whereas the unknown code used further down
    // leaves the chroma empty.
    format.pixelFormat = fourCharacterCode("420v");
    format.decoderPath = VideoDecoderPath::hardware;
    SignalCounter spy(&c, &GFNStreamController::colorStateChanged);
    c.applyDecodedVideoFormat(format);
    // The three are the detected mode, the chroma format and the fallback reason.
    EXPECT_EQ(spy.count(), 3) << "each field is its own announced update";
    EXPECT_EQ(c.colorState().detectedMode, DetectedColorMode::sdr8);
    EXPECT_EQ(c.colorState().decodedChromaFormat, ChromaFormat::yuv420);
    EXPECT_EQ(c.colorState().fallbackReason, ColorFallbackReason::serverReturnedSDR);

    format.decoderPath = VideoDecoderPath::softwareI420;
    format.mode = DetectedColorMode::hdr10;
    format.pixelFormat = fourCharacterCode("abcd");
    c.applyDecodedVideoFormat(format);
    // The software path is given as the reason even though the detected mode is the HDR10 that was
    // requested, so the decoder path is not ignored when the modes agree.
    EXPECT_EQ(c.colorState().fallbackReason, ColorFallbackReason::softwareDecoder);
    EXPECT_EQ(c.colorState().decodedChromaFormat, std::nullopt);

    format.decoderPath = VideoDecoderPath::hardware;
    // Ten-bit video of unknown kind on the hardware path is put down to missing colour metadata,
    // not to the server returning SDR.
    format.mode = DetectedColorMode::unknown10Bit;
    c.applyDecodedVideoFormat(format);
    EXPECT_EQ(c.colorState().fallbackReason, ColorFallbackReason::missingColorMetadata);
}

// The same answer of 0 means different things depending on the request: after an HDR10 request it
// is a fallback with no negotiated mode, after a 10-bit SDR request it confirms that mode.
TEST(GFNStreamController, negotiatedHdrModeFollowsTheRequest)
{
    StreamControllerHarness h;
    h.connect();
    auto &c = *h.controller;
    c.applyNegotiatedHdrMode(0); // hdr10 requested, server says SDR
    EXPECT_EQ(c.colorState().fallbackReason, ColorFallbackReason::serverReturnedSDR);
    EXPECT_EQ(c.colorState().negotiatedMode, std::nullopt);
    SignalCounter spy(&c, &GFNStreamController::colorStateChanged);
    // Repeating the answer changes no field, so no signal follows.
    c.applyNegotiatedHdrMode(0);
    EXPECT_EQ(spy.count(), 0);
    c.applyNegotiatedHdrMode(1);
    EXPECT_EQ(c.colorState().negotiatedMode, StreamColorMode::hdr10);

    StreamControllerHarness sdr10;
    sdr10.settings.colorPreference = ColorModePreference::preferSDR10;
    sdr10.connect();
    sdr10.controller->applyNegotiatedHdrMode(0);
    EXPECT_EQ(sdr10.controller->colorState().negotiatedMode, StreamColorMode::sdr10);
}

// Builds the stream up to a working input sender, so that disconnect has every part to take down:
// peer connection, signaling, input, colour state and logs.
TEST(GFNStreamController, disconnectReturnsToIdleAndClosesEverything)
{
    StreamControllerHarness h;
    h.establish();
    h.handshake();
    // Taken before disconnect, because the flag can still be read after the connection itself is
    // gone.
    const auto pcClosed = h.factory.closed.back();
    auto &c = *h.controller;
    ASSERT_NE(c.inputSender(), nullptr);
    c.disconnect();
    EXPECT_EQ(c.state(), StreamState::idle());
    EXPECT_TRUE(*pcClosed);
    EXPECT_EQ(c.peerConnection(), nullptr);
    EXPECT_EQ(c.signaling(), nullptr);
    EXPECT_EQ(c.inputSender(), nullptr);
    EXPECT_FALSE(c.inputReady());
    EXPECT_EQ(c.streamingStartedAt(), std::nullopt);
    EXPECT_EQ(c.colorState().displayHDRSupport, HDRSupport::unknown);
    // Connect made this 1, and disconnect raises it once more.
    EXPECT_EQ(c.connectionGeneration(), 2u);
    // The send path itself outlives the disconnect, so it must let go of the closed channel.
    EXPECT_EQ(c.inputSendPath().stateSnapshot().reliableChannel, nullptr);
    EXPECT_EQ(h.healthLog->stops, 1);
    EXPECT_GE(h.statsTimer->stops, 1);
}
