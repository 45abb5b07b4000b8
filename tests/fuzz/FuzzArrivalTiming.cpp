// Packet arrivals as the network and the peer's timestamps make them, through the arrival
// timing of ours that sets the jitter buffers' waits: the per-stream clock (jitter, the arrival
// spread, the wait before a first NACK), the releases that give the jitter buffer's delay, and
// the latency policy that takes it all with the round trip. Each record: an operation byte (its
// top bits pick one of four streams), then what the operation reads.
#include "FuzzInput.h"

#include "VeltranaPhone/rtc/ReceiveLatency.h"
#include "VeltranaPhone/rtc/RtpArrivalClock.h"

using namespace veltrana;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Reader input(data, size);
    rtc::RtpArrivalClock clock;
    rtc::ReceiveLatency latency(nullptr, input.byte() % 64);
    latency.setRetransmission(true);
    std::uint32_t timestamps[4] = {};
    auto now = std::chrono::steady_clock::time_point(std::chrono::seconds(1000));
    while (!input.atEnd()) {
        const std::uint8_t operation = input.byte();
        const std::uint32_t ssrc = 0x100u + (operation >> 6);
        std::uint32_t &timestamp = timestamps[operation >> 6];
        switch (operation & 3) {
        case 0: // a packet: its timestamp's step (any, as a sender may), then the time since the last
            timestamp += input.u32();
            now += std::chrono::microseconds(std::uint32_t(input.u16()) * 16);
            clock.record(ssrc, timestamp, now);
            break;
        case 1: // the stream's clock rate, as its caps say it
            clock.setClockRate(ssrc, int(input.u32()));
            break;
        case 2: // a unit leaves the jitter buffer
            now += std::chrono::microseconds(std::uint32_t(input.byte()) * 256);
            clock.recordRelease(ssrc, timestamp - (input.byte() & 0x0f) * 1500u, now);
            break;
        case 3: // a round trip measured (RTCP or the data channels)
            latency.followRoundTrip(double(input.u32()) / 65536.0);
            break;
        }
        const auto spread = clock.arrivalSpread();
        const auto wait = clock.firstRequestWait();
        if (const auto found = spread.find(ssrc); found != spread.end()) {
            const auto request = wait.find(ssrc);
            latency.followArrivalSpread(found->second, request == wait.end() ? 0.0 : request->second);
        }
        if (latency.firstRequestDelayMs() < 0 || latency.firstRequestDelayMs() > rtc::ReceiveLatency::longestFirstRequestDelayMs
            || latency.latencyMs() < 0 || latency.latencyMs() > rtc::ReceiveLatency::ceilingMs)
            __builtin_trap();
    }
    (void)clock.interarrivalJitter();
    (void)clock.jitterBufferTotals();
    return 0;
}
