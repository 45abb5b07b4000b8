/*
 * Drives the input send path against a scripted data channel whose state, buffered amount and
 * refusals the test sets. Submitted packets go to a send queue, which sends them, holds the newest
 * replaceable snapshot of a gamepad slot, or ends them with another outcome. Snapshots are held
 * while more than 512 bytes are buffered and drain once the amount is down to 128. Since the queue
 * works apart from the test, flush() has to come between submitting and checking, and before
 * changing the channel for the next packet.
 */
#include "ScriptedDataChannel.h"

#include "VeltranaPhone/gfn/stream/InputSendPath.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace veltrana;
using ScriptedDataChannel = veltrana::testing::ScriptedDataChannel;

namespace {

using D = InputSendDisposition;

// Outcomes in the order the send queue reported them, keyed by a tag the test gives each packet.
struct Outcomes
{
    // The tag is copied into the completion and the Outcomes object is captured by pointer, so the
    // object must outlive every packet still waiting. The lock is needed because completions can
    // run on the send queue while the test reads.
    DataChannelSender::Completion of(std::string tag)
    {
        return [this, tag](D disposition) {
            std::lock_guard lock(mutex);
            list.emplace_back(tag, disposition);
        };
    }
    // Returns a copy made under the lock, so the caller can compare it while further outcomes
    // arrive.
    std::vector<std::pair<std::string, D>> taken()
    {
        std::lock_guard lock(mutex);
        return list;
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, D>> list;
};

// The marker is the first byte of the packet and reappears as the first byte the channel receives,
// which is how sentMarkers() identifies it. A slot makes the packet a gamepad snapshot, and no
// slot makes it a keyboard packet.
std::shared_ptr<EncodedInputPacket> packet(std::uint8_t marker, std::optional<int> slot = {}, bool replaceable = false,
                                           std::uint64_t generatedAt = 0)
{
    auto p = std::make_shared<EncodedInputPacket>();
    p->storage[0] = marker;
    p->count = 16;
    p->gamepadSlot = slot;
    p->isReplaceableGamepadSnapshot = replaceable;
    p->category = slot ? InputPacketCategory::gamepadSnapshot : InputPacketCategory::keyboard;
    p->generatedAt = generatedAt;
    return p;
}

struct SendPathFixture : ::testing::Test
{
    void SetUp() override { path->bindReliableChannel(channel); }

    void submit(std::uint8_t marker, std::string tag, std::optional<int> slot = {}, bool replaceable = false)
    {
        path->submitInputPacket(packet(marker, slot, replaceable), outcomes.of(std::move(tag)));
    }
    // The empty job runs after everything submitted before it, so once it is done those packets
    // have been sent, held or ended.
    void flush() { path->runOnSendQueue([] {}); }
    std::vector<std::uint8_t> sentMarkers() const
    {
        std::vector<std::uint8_t> markers;
        for (const auto &bytes : channel->sent())
            markers.push_back(bytes.at(0));
        return markers;
    }

    // Declared before the path: the path completes what it still holds into it when it goes.
    Outcomes outcomes;
    // The clock stands still unless a test moves it. It starts at one second in nanoseconds, so
    // subtracting a few milliseconds for an earlier packet cannot wrap below zero. The path reads
    // it through the fixture, so it too is declared before the path.
    std::atomic<std::uint64_t> uptime{1'000'000'000};
    std::shared_ptr<InputSendPath> path = std::make_shared<InputSendPath>([this] { return uptime.load(); });
    std::shared_ptr<ScriptedDataChannel> channel = std::make_shared<ScriptedDataChannel>();
};

TEST_F(SendPathFixture, holdsReplaceableSnapshotsOnlyAboveTheHighWaterMark)
{
    channel->buffered = 512;
    submit(1, "at512", 0, true);
    // Without this flush the first packet might be handled only after the amount has changed to
    // 513, and would then be held as well.
    flush();
    channel->buffered = 513;
    submit(2, "at513", 0, true);
    flush();
    // At exactly 512 the snapshot goes out. At 513 it is held, and a held packet has no outcome
    // yet.
    EXPECT_EQ(outcomes.taken(), (std::vector<std::pair<std::string, D>>{{"at512", D::accepted}}));
    EXPECT_EQ(sentMarkers(), (std::vector<std::uint8_t>{1}));
    // Keys and non-replaceable pad packets are never held back.
    submit(3, "key");
    submit(4, "pad1", 1, false);
    flush();
    EXPECT_EQ(sentMarkers(), (std::vector<std::uint8_t>{1, 3, 4}));
}

TEST_F(SendPathFixture, keepsOnlyTheNewestHeldSnapshotOfASlot)
{
    channel->buffered = 600;
    submit(1, "first", 0, true);
    submit(2, "second", 0, true);
    submit(3, "third", 0, true);
    flush();
    // The second replaces the first and the third replaces the second. The third is still held, so
    // it has no entry.
    EXPECT_EQ(outcomes.taken(), (std::vector<std::pair<std::string, D>>{{"first", D::superseded}, {"second", D::superseded}}));
    EXPECT_EQ(path->stateSnapshot().superseded, 2u);
    EXPECT_TRUE(channel->sent().empty());

    // A non-replaceable packet of the slot ends the held one and goes out at once.
    submit(4, "final", 0, false);
    flush();
    EXPECT_EQ(outcomes.taken().back(), (std::pair<std::string, D>{"final", D::accepted}));
    // The held snapshot is ended before the new packet is reported, so the receiver never gets the
    // older state after the newer one.
    EXPECT_EQ(outcomes.taken().at(2), (std::pair<std::string, D>{"third", D::superseded}));
    EXPECT_EQ(sentMarkers(), (std::vector<std::uint8_t>{4}));
}

TEST_F(SendPathFixture, drainsHeldSnapshotsInSlotOrderOnceTheBufferIsLow)
{
    channel->buffered = 600;
    submit(3, "slot3", 3, true);
    submit(0, "slot0", 0, true);
    submit(2, "slot2", 2, true);
    flush();

    channel->buffered = 129;
    path->bufferedAmountChanged(channel, 129);
    flush();
    EXPECT_TRUE(channel->sent().empty()) << "129 bytes is still above the low-water mark";
    EXPECT_EQ(path->stateSnapshot().bufferedBytes, 129u);

    // 128 is enough to start the drain. The amount then grows with the sends, yet all three
    // packets go out, because only passing the high-water mark stops a drain that has begun.
    channel->buffered = 128;
    channel->growOnSend = true;
    path->bufferedAmountChanged(channel, 128);
    flush();
    // Submitted as 3, 0, 2 but sent by slot number.
    EXPECT_EQ(sentMarkers(), (std::vector<std::uint8_t>{0, 2, 3}));
    EXPECT_EQ(outcomes.taken(), (std::vector<std::pair<std::string, D>>{
                                    {"slot0", D::accepted}, {"slot2", D::accepted}, {"slot3", D::accepted}}));
}

TEST_F(SendPathFixture, drainStopsWhenTheBufferClimbsAboveTheHighWaterMark)
{
    channel->buffered = 600;
    submit(0, "slot0", 0, true);
    submit(1, "slot1", 1, true);
    submit(2, "slot2", 2, true);
    flush();
    channel->buffered = 100;
    // The first send pushes the amount to 513, one above the limit, so slots 1 and 2 stay held and
    // get no outcome.
    channel->jumpAfterSend = 513;
    path->bufferedAmountChanged(channel, 100);
    flush();
    EXPECT_EQ(sentMarkers(), (std::vector<std::uint8_t>{0}));
    EXPECT_EQ(outcomes.taken(), (std::vector<std::pair<std::string, D>>{{"slot0", D::accepted}}));

    // Any later send drains again once the buffer is low.
    channel->jumpAfterSend = 0;
    channel->buffered = 0;
    submit(9, "key");
    flush();
    // The key that triggered the drain goes out ahead of the two held snapshots.
    EXPECT_EQ(sentMarkers(), (std::vector<std::uint8_t>{0, 9, 1, 2}));
}

TEST_F(SendPathFixture, endsPacketsAsChannelUnavailableWithoutAnOpenChannel)
{
    channel->state = rtc::DataChannelState::connecting;
    submit(1, "early");
    flush();
    EXPECT_EQ(outcomes.taken(), (std::vector<std::pair<std::string, D>>{{"early", D::channelUnavailable}}));
    const auto state = path->stateSnapshot();
    // The packet counts as generated and dropped but not as submitted, because no send was tried.
    EXPECT_EQ(state.generated, 1u);
    EXPECT_EQ(state.dropped, 1u);
    EXPECT_EQ(state.submitted, 0u);

    // The reset unbinds the channel, so opening it afterwards does not help the next packet.
    path->resetState(false);
    channel->state = rtc::DataChannelState::open;
    submit(2, "unbound");
    flush();
    EXPECT_EQ(outcomes.taken().back().second, D::channelUnavailable);
    EXPECT_TRUE(channel->sent().empty());
}

TEST_F(SendPathFixture, retriesARefusedSendOnceWhileTheChannelIsOpen)
{
    // Set on the queue, so the refusals apply to exactly the next submission.
    path->runOnSendQueue([this] { channel->refusals = 1; });
    submit(1, "second-try");
    flush();
    path->runOnSendQueue([this] { channel->refusals = 2; });
    submit(2, "rejected");
    flush();
    EXPECT_EQ(outcomes.taken(), (std::vector<std::pair<std::string, D>>{{"second-try", D::accepted}, {"rejected", D::rejected}}));
    const auto state = path->stateSnapshot();
    EXPECT_EQ(state.generated, 2u);
    // The first packet is refused and then accepted, the second is refused twice: two sends each
    // make four, with one accepted and one dropped.
    EXPECT_EQ(state.submitted, 4u) << "a retried send counts twice";
    EXPECT_EQ(state.accepted, 1u);
    EXPECT_EQ(state.dropped, 1u);
}

TEST_F(SendPathFixture, closingTheChannelEndsHeldSnapshotsAsUnavailable)
{
    channel->buffered = 700;
    submit(1, "slot0", 0, true);
    submit(2, "slot1", 1, true);
    flush();
    channel->state = rtc::DataChannelState::closed;
    path->channelStateChanged(channel, QStringLiteral("closed"));
    flush();
    EXPECT_EQ(outcomes.taken(), (std::vector<std::pair<std::string, D>>{{"slot0", D::channelUnavailable}, {"slot1", D::channelUnavailable}}));
    const auto state = path->stateSnapshot();
    EXPECT_EQ(state.dropped, 2u);
    EXPECT_EQ(state.channelState, "closed");
    // The last amount seen is kept after closing and is not set back to zero.
    EXPECT_EQ(state.bufferedBytes, 700u);

    // Events of a channel that is not the bound one change nothing.
    auto other = std::make_shared<ScriptedDataChannel>();
    path->channelStateChanged(other, QStringLiteral("open"));
    flush();
    EXPECT_EQ(path->stateSnapshot().channelState, "closed");
}

TEST_F(SendPathFixture, resetStateCompletesHeldSnapshotsOnTheCallingThread)
{
    channel->buffered = 700;
    submit(1, "slot0", 0, true);
    submit(2, "slot2", 2, true);
    flush();
    path->resetState(true);
    // Called synchronously before resetState returned: no flush needed.
    EXPECT_EQ(outcomes.taken().size(), 2u);
    EXPECT_EQ(path->stateSnapshot().dropped, 2u);
    EXPECT_EQ(path->stateSnapshot().reliableChannel, nullptr);
}

// The inner scope drops the test's reference to the path while packets may still be queued. All 51
// completions, one held and 50 keys, must have run by the time the scope has ended.
TEST(InputSendPath, everyQueuedPacketCompletesWhenThePathGoesAway)
{
    Outcomes outcomes;
    auto channel = std::make_shared<ScriptedDataChannel>();
    channel->buffered = 900;
    {
        auto path = std::make_shared<InputSendPath>();
        path->bindReliableChannel(channel);
        path->submitInputPacket(packet(1, 0, true), outcomes.of("held"));
        path->runOnSendQueue([] {});
        for (int i = 0; i < 50; ++i)
            path->submitInputPacket(packet(2), outcomes.of("queued"));
    }
    const auto taken = outcomes.taken();
    ASSERT_EQ(taken.size(), 51u);
    EXPECT_EQ(std::count_if(taken.begin(), taken.end(), [](const auto &t) { return t.first == "held"; }), 1);
    // The held snapshot comes last: the queued keys are finished first, and then the path ends
    // what it still holds.
    EXPECT_EQ(taken.back(), (std::pair<std::string, D>{"held", D::channelUnavailable}));
}

TEST_F(SendPathFixture, samplesQueueWaitsOnlyWhileSamplingIsOn)
{
    const auto ms = [](std::uint64_t v) { return v * 1'000'000; };
    path->submitInputPacket(packet(1, {}, false, uptime - ms(3)), outcomes.of("unsampled"));
    flush();
    auto readout = path->readTelemetry();
    EXPECT_EQ(readout.queueP50Ns, 0u);
    EXPECT_EQ(readout.queueMaxNs, 0u);

    path->updateTelemetry(true, false);
    // The ten packets have waited 1 to 10 ms by the fixed clock. The median is the fifth value, 5
    // ms, and the 95th percentile is the tenth, 10 ms.
    for (std::uint64_t wait = 1; wait <= 10; ++wait)
        path->submitInputPacket(packet(1, {}, false, uptime - ms(wait)), outcomes.of("sampled"));
    flush();
    readout = path->readTelemetry();
    EXPECT_EQ(readout.queueP50Ns, ms(5));
    EXPECT_EQ(readout.queueP95Ns, ms(10));
    EXPECT_EQ(readout.queueMaxNs, ms(10));
    // The packet sent before sampling began is counted too, so one and ten make eleven.
    EXPECT_EQ(readout.generated, 11u);
    // A readout empties the waits, never the counters.
    readout = path->readTelemetry();
    EXPECT_EQ(readout.queueMaxNs, 0u);
    EXPECT_EQ(readout.accepted, 11u);

    path->resetCounters();
    readout = path->readTelemetry();
    EXPECT_EQ(readout.generated, 0u);
    // The reported state text falls back to closed although the channel stays bound.
    EXPECT_EQ(readout.channelState, "closed");
    EXPECT_NE(path->stateSnapshot().reliableChannel, nullptr) << "the channel survives a counter reset";
}

TEST_F(SendPathFixture, forwardsRumbleOnlyFromTheBoundChannelToTheInstalledSink)
{
    std::vector<ServerRumble> received;
    const ServerRumble rumble{1, 100, 200};
    path->forwardRumble(channel, rumble); // before the sink: dropped
    path->setRumbleSink(channel, [&](const ServerRumble &r) { received.push_back(r); });
    path->forwardRumble(std::make_shared<ScriptedDataChannel>(), rumble);
    path->forwardRumble(channel, rumble);
    flush();
    // Three calls were made, but only the last has both a sink in place and the bound channel as
    // its source.
    EXPECT_EQ(received, (std::vector<ServerRumble>{rumble}));
}

} // namespace
