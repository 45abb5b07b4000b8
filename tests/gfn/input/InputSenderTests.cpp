/*
 * Drives an input sender through start and stop, heartbeats, packet reuse, configuration and
 * pause, and judges it by the packets a recording sink collected and by status(). The tests build
 * fresh harnesses, so nothing carries over between cases. Uptime moves only when a test calls
 * tick() or ticks(), which then run due work and one sampler tick on the input queue. Where no
 * time needs to pass, drain() lets posted work and its completions finish before the results are
 * read.
 */
#include "HexBytes.h"
#include "InputSenderHarness.h"

#include "VeltranaPhone/platform/gamepad/FakeGameControllerHub.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::InputSenderHarness;

TEST(InputSenderLifecycle, StartIsIdempotentAndStopSilencesTheSampler)
{
    InputSenderHarness h;
    h.sender->start();
    h.sender->start();
    // The manual timer counts how often it was armed, so a second start() that re-armed it would
    // show as 2. The period is one 120th of a second in whole nanoseconds.
    EXPECT_EQ(h.sampler->startCount, 1);
    EXPECT_EQ(h.sampler->period(), std::chrono::nanoseconds(8'333'333));
    EXPECT_TRUE(h.sender->status().isRunning);

    h.sender->stop();
    const auto s = h.sender->status();
    EXPECT_FALSE(s.isRunning);
    EXPECT_FALSE(s.samplerActive);

    h.sender->start(); // a later start runs the start body again
    EXPECT_EQ(h.sampler->startCount, 2);
}

TEST(InputSenderHeartbeat, FirstAfterTwoSecondsThenEveryTwoSecondsEvenWhilePaused)
{
    InputSenderHarness h;
    h.sender->start();
    const std::uint64_t startedAt = h.uptime;

    h.ticks(240); // 1,999,999,920 ns: not yet
    EXPECT_TRUE(h.sink->sent(InputPacketCategory::heartbeat).empty());
    // Tick 241 brings the elapsed time to 241 × 8,333,333 = 2,008,333,253 ns, the first tick past
    // two seconds, so a beat can come up to one period late.
    h.tick();
    auto beats = h.sink->sent(InputPacketCategory::heartbeat);
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_EQ(test::spacedHex(beats[0].bytes), "02 00 00 00");
    EXPECT_GE(beats[0].generatedAt - startedAt, 2'000'000'000u);

    h.sender->setPaused(true);
    // Another 241 ticks again cover just over two seconds, enough for exactly one more beat while
    // paused.
    h.ticks(241);
    EXPECT_EQ(h.sink->sent(InputPacketCategory::heartbeat).size(), 2u);
}

TEST(InputSenderPool, PacketsComeBackWhateverTheSinkDoes)
{
    {
        // No sink at all: every packet goes straight back.
        InputSenderHarness h;
        h.sink.reset();
        h.sender->start();
        h.sender->setVirtualGamepadState(VirtualGamepadState{});
        // 300 ticks are about 2.5 s, long enough for a heartbeat to take a packet as well as the
        // gamepad snapshot.
        h.ticks(300);
        h.drain();
        EXPECT_EQ(h.sender->status().freePackets, 16u);
    }
    {
        // Twenty in flight at once grow the pool to twenty once they complete.
        InputSenderHarness h;
        // With nullopt the sink keeps each completion until releaseHeld() is called, so the
        // packets stay in flight.
        h.sink->completeAtOnceWith(std::nullopt);
        h.sender->start();
        // The stick value differs on each pass, so all twenty states count as changes and each
        // gets its own snapshot.
        for (std::int16_t i = 0; i < 20; ++i)
            h.sender->setVirtualGamepadState(VirtualGamepadState{.leftStickX = i});
        h.drain();
        EXPECT_EQ(h.sink->sent(InputPacketCategory::gamepadSnapshot).size(), 20u);
        EXPECT_EQ(h.sender->status().freePackets, 0u);
        // A rejected send must hand its packet back just as an accepted one does. The return value
        // shows that all twenty were still held.
        EXPECT_EQ(h.sink->releaseHeld(InputSendDisposition::rejected), 20u);
        h.drain();
        EXPECT_EQ(h.sender->status().freePackets, 20u);
    }
}

TEST(InputSenderPool, CompletionsReportedAfterTheSenderIsGoneStillRunSafely)
{
    auto hub = std::make_shared<FakeGameControllerHub>();
    InputSenderHarness h(hub);
    h.sink->completeAtOnceWith(std::nullopt);
    // Protocol 3 together with the Sony request turns Sony mode on, which makes the connected pad
    // cause an attach message whose completion is held too.
    h.configure({.protocolVersion = 3, .sonyRequested = true});
    hub->connect(std::make_shared<FakeGameController>(GameControllerKind::dualSense));
    h.sender->start();
    h.drain();
    // The harness still owns the sink, so the held completions outlive the sender. From here
    // tick() and drain() can't be used, as both go through the sender.
    h.sender.reset();
    // The Sony attach completion among these must find no sender and do nothing.
    EXPECT_GE(h.sink->releaseHeld(InputSendDisposition::channelUnavailable), 2u);
}

TEST(InputSenderConfigure, StoresClampedOptionsAndDerivedFlags)
{
    // Each row pairs a configuration with the status expected from it. The delay is held to
    // 50–1500 ms, so 10 becomes 50 and 5000 becomes 1500. A NaN deadzone falls back to 0.15 and
    // 0.9 is cut to 0.3. The chord mask is the OR of its buttons' bits, 0x0001 | 0x0100 | 0x0080 =
    // 0x0181 in the last row.
    const struct
    {
        InputSenderConfiguration configuration;
        int delay;
        bool sony;
        std::uint16_t mask;
        float deadzone;
    } rows[] = {
        {{.protocolVersion = 3, .textInputTriggerDelayMs = 10, .sonyRequested = true}, 50, true, 0, 0.15f},
        {{.protocolVersion = 2, .textInputTriggerDelayMs = 5000, .sonyRequested = true}, 1500, false, 0, 0.15f},
        {{.protocolVersion = 4,
          .deadzone = std::numeric_limits<float>::quiet_NaN(),
          .textInputTriggerSequence = ControllerButtonSequence::defaultChord(),
          .sonyRequested = false},
         150, false, 0x8020, 0.15f},
        {{.deadzone = 0.9f,
          .textInputTriggerSequence = {{ControllerSequenceButton::dpadUp, ControllerSequenceButton::leftShoulder,
                                        ControllerSequenceButton::rightThumbstick}}},
         150, false, 0x0181, 0.3f},
    };
    for (const auto &row : rows) {
        InputSenderHarness h;
        h.configure(row.configuration);
        const auto s = h.sender->status();
        EXPECT_EQ(s.textInputTriggerDelayMs, row.delay);
        EXPECT_EQ(s.sonyGamepadEnabled, row.sony);
        EXPECT_EQ(s.textInputTriggerMask, row.mask);
        EXPECT_FLOAT_EQ(s.deadzone, row.deadzone);
        EXPECT_EQ(s.protocolVersion, row.configuration.protocolVersion);
    }
}

TEST(InputSenderPause, RunsOnceAndResumingResendsEveryPad)
{
    InputSenderHarness h;
    h.sender->start();
    h.sender->setVirtualGamepadState(VirtualGamepadState{.buttons = gamepadButton::a});
    h.sender->setVirtualGamepadState(VirtualGamepadState{.buttons = gamepadButton::a});
    h.tick();
    h.sink->clear();

    h.sender->setPaused(true);
    h.sender->setPaused(true);
    h.drain();
    // Only the extended controllers' pads get neutral snapshots on pause; with none attached in
    // gamepad mode the server hears a neutral pad 0.
    const auto paused = h.sink->sent(InputPacketCategory::gamepadSnapshot);
    ASSERT_EQ(paused.size(), 1u);
    EXPECT_EQ(paused[0].slot, 0);
    // Not replaceable, so a later snapshot can't take the place of the neutral one and leave a
    // button pressed on the server.
    EXPECT_FALSE(paused[0].replaceable);
    h.ticks(3);
    h.sender->setVirtualGamepadState(VirtualGamepadState{.buttons = gamepadButton::b});
    h.drain();
    EXPECT_EQ(h.sink->sent(InputPacketCategory::gamepadSnapshot).size(), 1u); // nothing while paused

    h.sender->setPaused(false);
    h.tick();
    const auto resumed = h.sink->sent(InputPacketCategory::gamepadSnapshot);
    // The sink was not cleared since the pause, so entry 0 is the neutral snapshot and entry 1 is
    // the one sent on resuming.
    ASSERT_EQ(resumed.size(), 2u);
    // The button word sits at offset 12, low byte first, so 00 20 reads as 0x2000. It was set
    // during the pause, which shows that the state is kept while nothing is sent.
    EXPECT_EQ(resumed[1].bytes.mid(12, 2), test::hexBytes("00 20")); // the B the pad holds now
}

} // namespace
} // namespace veltrana
