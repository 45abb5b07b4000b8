/*
 * Checks how a buffer written in one channel layout is read out in another. Each case writes a
 * single frame and pulls it at the device's channel count, so the output shows the mapping alone;
 * pairs with no mapping must yield silence and leave the frame queued.
 */
#include "VeltranaPhone/rtc/AudioPlayoutBuffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace veltrana::rtc {
namespace {

struct LayoutCase
{
    int bufferChannels;
    int deviceChannels;
    std::vector<std::int16_t> in;
    std::vector<std::int16_t> expected;
};

// Folding to stereo adds centre and same-side surrounds at about 0.707 and leaves LFE out: left is
// 1000 + 707 + 707 = 2414, right 2000 + 707 + 0 = 2707.
TEST(AudioPlayoutLayout, MapsBetweenTheNegotiatedLayouts)
{
    // One frame each; surround order FL FR FC LFE BL BR (SL SR).
    const std::vector<LayoutCase> cases{
        {2, 6, {1000, -1000}, {1000, -1000, 0, 0, 0, 0}},
        {2, 8, {1000, -1000}, {1000, -1000, 0, 0, 0, 0, 0, 0}},
        {6, 2, {1000, 2000, 1000, 5000, 1000, 0}, {2414, 2707}},
        {8, 2, {0, 0, 0, 0, 0, 0, 1000, 2000}, {707, 1414}},
        {6, 8, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6, 0, 0}},
        {8, 6, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6}},
        // Folding down never wraps around.
        {6, 2, {32000, 32000, 32000, 0, 32000, 32000}, {32767, 32767}},
    };
    for (const LayoutCase &c : cases) {
        AudioPlayoutBuffer buffer(c.bufferChannels, 48000);
        buffer.write(c.in.data(), 1);
        // Prefilled with -1 so that a channel left unwritten can't pass for the expected 0.
        std::vector<std::int16_t> out(std::size_t(c.deviceChannels), -1);
        EXPECT_EQ(buffer.getPlayoutData(out.data(), 1, c.deviceChannels, 48000), 1u);
        EXPECT_EQ(out, c.expected) << c.bufferChannels << " -> " << c.deviceChannels;
        EXPECT_EQ(buffer.bufferedFrames(), 0u);
    }
}

TEST(AudioPlayoutLayout, DoesNotGuessAtOtherLayoutsOrRates)
{
    AudioPlayoutBuffer buffer(6, 48000);
    const std::vector<std::int16_t> frame{1, 2, 3, 4, 5, 6};
    buffer.write(frame.data(), 1);
    std::vector<std::int16_t> out(4, -1);
    EXPECT_EQ(buffer.getPlayoutData(out.data(), 1, 4, 48000), 0u);
    EXPECT_EQ(out, std::vector<std::int16_t>(4, 0));
    std::vector<std::int16_t> stereo(2, -1);
    EXPECT_EQ(buffer.getPlayoutData(stereo.data(), 1, 2, 44100), 0u);
    EXPECT_EQ(stereo, std::vector<std::int16_t>(2, 0));
    // Neither refused pull consumed the frame; both returned 0 and only zeroed the output.
    EXPECT_EQ(buffer.bufferedFrames(), 1u);
}

} // namespace
} // namespace veltrana::rtc
