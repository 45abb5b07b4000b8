/*
 * Keeps the counters behind a report block for each stream and builds the blocks when they are
 * due. Packets move the sequence, the received count and the jitter; sender reports leave the time
 * that the block echoes. takeDueBlocks picks the streams and blockOf does the sums, which also
 * closes the interval for the fraction lost. Nothing here locks, so the owner must serialise the
 * calls. Streams stay in the map once heard, and silence only keeps them out of the blocks.
 */
#include "VeltranaPhone/rtc/ReceptionStatistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veltrana::rtc {

namespace {

// A forward jump this large is a sender that started its sequence again, not loss.
constexpr std::uint16_t maxDropout = 3000;
// A packet this far behind the highest is late, not a new sequence.
constexpr std::uint16_t maxMisorder = 100;
// A stream unheard for this long gets no more blocks.
constexpr auto silentAfter = std::chrono::seconds(5);

} // namespace

void ReceptionStatistics::setClockRate(std::uint32_t ssrc, int clockRate)
{
    if (clockRate <= 0)
        return;
    m_clockRates[ssrc] = clockRate;
    if (const auto found = m_streams.find(ssrc); found != m_streams.end() && found->second.clockRate != clockRate) {
        found->second.clockRate = clockRate;
        // The last arrival was counted in units of the old rate, and a difference across the two
        // would put a huge false step into the jitter. The next packet only sets a new starting
        // point.
        found->second.haveTransit = false;
    }
}

void ReceptionStatistics::recordPacket(std::uint32_t ssrc, std::uint16_t sequence, std::uint32_t rtpTimestamp,
                                       Clock::time_point arrival)
{
    auto [found, fresh] = m_streams.try_emplace(ssrc);
    Stream &stream = found->second;
    // Resets the counts but not the jitter or the sender report. received starts at 0 because the
    // packet at hand is added below.
    const auto restart = [&] {
        stream.baseSequence = sequence;
        stream.maxSequence = sequence;
        stream.cycles = 0;
        stream.received = 0;
        stream.expectedPrior = 0;
        stream.receivedPrior = 0;
    };
    if (fresh) {
        if (const auto rate = m_clockRates.find(ssrc); rate != m_clockRates.end())
            stream.clockRate = rate->second;
        restart();
    } else {
        // Modulo 65536, so the wrap needs no special case: from 65534 to 1 the delta is 3, and the
        // smaller number shows that a cycle has passed.
        const std::uint16_t delta = std::uint16_t(sequence - stream.maxSequence);
        if (delta > 0 && delta < maxDropout) {
            if (sequence < stream.maxSequence)
                stream.cycles += 65536;
            stream.maxSequence = sequence;
        } else if (delta != 0 && delta <= std::uint16_t(65536 - maxMisorder)) {
            // Reached for deltas from 3000 to 65436, that is, far ahead or at least 100 behind. A
            // packet 5 behind has delta 65531 and leaves the sequence alone.
            restart();
        }
    }
    // Late and duplicate packets count too, so received can exceed expected and the loss turn
    // negative.
    ++stream.received;
    stream.lastPacket = arrival;

    // RFC 3550's interarrival jitter, in the stream's clock units.
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::microseconds>(arrival.time_since_epoch()).count();
    const std::int64_t arrivalUnits = std::int64_t(double(sinceEpoch) * stream.clockRate / 1e6);
    if (stream.haveTransit) {
        // The signed 32-bit difference stays right over a timestamp wrap and is negative for a
        // reordered packet.
        const std::int64_t sent = std::int32_t(rtpTimestamp - stream.lastRtpTimestamp);
        const std::int64_t spacing = arrivalUnits - stream.lastArrivalUnits;
        const double difference = std::abs(double(spacing - sent));
        // Moves a sixteenth of the way to the new difference. At 90 kHz, packets stamped 3000
        // units apart that arrive 3600 apart differ by 600, which takes a jitter of 0 to 37.5.
        stream.jitter += (difference - stream.jitter) / 16.0;
    }
    stream.haveTransit = true;
    stream.lastArrivalUnits = arrivalUnits;
    stream.lastRtpTimestamp = rtpTimestamp;
}

void ReceptionStatistics::recordSenderReport(std::uint32_t ssrc, std::uint64_t ntpTime, Clock::time_point arrival)
{
    const auto found = m_streams.find(ssrc);
    // A report alone does not create a stream; only a packet does.
    if (found == m_streams.end())
        return;
    found->second.lastSenderReport = middle32(ntpTime);
    found->second.senderReportArrival = arrival;
}

void ReceptionStatistics::markReported(std::uint32_t ssrc, Clock::time_point now)
{
    if (const auto found = m_streams.find(ssrc); found != m_streams.end())
        found->second.lastReported = now;
}

ReportBlock ReceptionStatistics::blockOf(std::uint32_t ssrc, Stream &stream, Clock::time_point now)
{
    ReportBlock block;
    block.ssrc = ssrc;
    const std::uint64_t extendedMax = std::uint64_t(stream.cycles) + stream.maxSequence;
    // Base 65534, highest 1 and one cycle give 65537 - 65534 + 1 = 4 packets: 65534, 65535, 0 and
    // 1.
    const std::uint64_t expected = extendedMax - stream.baseSequence + 1;
    const std::int64_t lost = std::int64_t(expected) - std::int64_t(stream.received);
    // Held to the signed 24-bit range of the wire field, so that a large count cannot change sign
    // there.
    block.cumulativeLost = std::int32_t(std::clamp<std::int64_t>(lost, -0x800000, 0x7fffff));
    block.extendedHighestSequence = std::uint32_t(extendedMax);
    const std::int64_t expectedInterval = std::int64_t(expected - stream.expectedPrior);
    const std::int64_t receivedInterval = std::int64_t(stream.received - stream.receivedPrior);
    const std::int64_t lostInterval = expectedInterval - receivedInterval;
    stream.expectedPrior = expected;
    stream.receivedPrior = stream.received;
    // 100 expected and 95 received give 5 * 256 / 100 = 12. A full loss would be 256, hence the
    // cap at 255; an interval with no loss or with extra packets stays at 0.
    if (expectedInterval > 0 && lostInterval > 0)
        block.fractionLost = std::uint8_t(std::min<std::int64_t>(255, (lostInterval << 8) / expectedInterval));
    // The most a block holds, where a clock rate near 2^31 Hz makes it more.
    block.jitter = std::uint32_t(std::clamp(stream.jitter, 0.0, double(std::numeric_limits<std::uint32_t>::max())));
    if (stream.lastSenderReport) {
        block.lastSenderReport = *stream.lastSenderReport;
        const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(now - stream.senderReportArrival).count();
        // Multiplied before dividing to keep the fraction: 500000 µs become 32768, half a second.
        block.delaySinceLastSenderReport = std::uint32_t(std::max<std::int64_t>(0, delay) * 65536 / 1'000'000);
    }
    return block;
}

std::vector<ReportBlock> ReceptionStatistics::takeDueBlocks(Clock::time_point now, std::chrono::milliseconds interval,
                                                            std::size_t limit)
{
    std::vector<ReportBlock> blocks;
    for (auto &[ssrc, stream] : m_streams) {
        // Streams cut off by the limit are not marked, so they remain due for the next call.
        if (blocks.size() >= limit)
            break;
        if (now - stream.lastPacket > silentAfter)
            continue;
        // A stream never reported is due at once.
        if (stream.lastReported && now - *stream.lastReported < interval)
            continue;
        blocks.push_back(blockOf(ssrc, stream, now));
        stream.lastReported = now;
    }
    return blocks;
}

} // namespace veltrana::rtc
