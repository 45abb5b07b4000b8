#include "VeltranaPhone/rtc/SctpRoundTrip.h"
#include "VeltranaPhone/rtc/RtcpBytes.h"

#include <gtest/gtest.h>

using namespace veltrana::rtc;
using namespace veltrana::rtc::rtcpbytes;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point start = Clock::time_point(500s);

std::vector<std::uint8_t> packet(std::uint8_t chunkType, const std::vector<std::uint32_t> &fields, std::size_t length)
{
    std::vector<std::uint8_t> out(12, 0); // common header: ports, tag, checksum
    put8(out, chunkType);
    put8(out, 3);
    put16(out, std::uint16_t(length));
    for (const auto field : fields)
        put32(out, field);
    out.resize(12 + length, 0);
    return out;
}

std::vector<std::uint8_t> data(std::uint32_t tsn) { return packet(0, {tsn, 0x00010000, 51}, 20); }
std::vector<std::uint8_t> sack(std::uint32_t acknowledged) { return packet(3, {acknowledged, 0x10000, 0}, 16); }

} // namespace

// Each SACK's first acknowledgement of a first transmission is a sample; the figure is the
// lowest of the window, so a receiver that held one SACK back does not raise it.
TEST(SctpRoundTrip, measuresFirstTransmissionsToTheirSackAndKeepsTheLowest)
{
    SctpRoundTrip roundTrip;
    const auto send = [&](std::uint32_t tsn, Clock::time_point at) {
        const auto bytes = data(tsn);
        roundTrip.outgoing(bytes.data(), bytes.size(), at);
    };
    const auto acknowledge = [&](std::uint32_t tsn, Clock::time_point at) {
        const auto bytes = sack(tsn);
        return roundTrip.incoming(bytes.data(), bytes.size(), at);
    };
    send(0xfffffffe, start);
    send(0xffffffff, start + 1ms);
    const auto first = acknowledge(0xffffffff, start + 41ms);
    ASSERT_TRUE(first);
    EXPECT_NEAR(*first, 0.040, 1e-6);

    send(0, start + 100ms); // across the wrap
    const auto held = acknowledge(0, start + 300ms);
    ASSERT_TRUE(held);
    EXPECT_NEAR(*held, 0.040, 1e-6) << "a SACK held back raised the figure";

    send(1, start + 400ms);
    send(1, start + 450ms); // sent again: either copy may be the one acknowledged
    EXPECT_FALSE(acknowledge(1, start + 480ms));
    EXPECT_FALSE(acknowledge(1, start + 490ms)) << "an acknowledgement seen twice";

    send(2, start + 10s);
    const auto later = acknowledge(2, start + 10s + 70ms);
    ASSERT_TRUE(later);
    EXPECT_NEAR(*later, 0.070, 1e-6) << "samples older than the window still count";

    // Broken chunk lengths are no chunks.
    auto broken = sack(2);
    broken[15] = 200;
    EXPECT_FALSE(roundTrip.incoming(broken.data(), broken.size(), start + 11s));
}
