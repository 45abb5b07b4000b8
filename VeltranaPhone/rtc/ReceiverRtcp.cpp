/*
 * Measures what arrives on the receiving side and adds it to the RTCP about to leave. Arriving RTP
 * feeds the reception statistics, the bandwidth estimate and the transport-wide feedback; the
 * peer's compounds bring sender report times and a round trip. supplement then rewrites an
 * outgoing compound with the blocks, feedback and REMB it lacks. A round trip needs supplement to
 * have seen our sender report first, since only there are its time and SSRC noted. One
 * non-recursive mutex guards the shared state and each public method locks it, so none may call
 * another.
 */
#include "VeltranaPhone/rtc/ReceiverRtcp.h"

#include "VeltranaPhone/rtc/RtcpBytes.h"

#include <algorithm>

namespace veltrana::rtc {

using namespace rtcpbytes;

namespace {

constexpr std::size_t blockSize = 24;
constexpr std::size_t maxBlocks = 31;
// A block that echoes a report older than these finds no match and gives no round trip.
constexpr std::size_t sentReportsKept = 32;

// Where the report blocks of an SR or RR packet start.
std::size_t blocksStart(const PacketView &packet)
{
    // Both have 8 bytes of header and SSRC; a sender report adds 20 bytes of sender information
    // before its blocks.
    return packet.type == senderReport ? 28 : 8;
}

bool isReport(const PacketView &packet)
{
    // The size check lets callers index every counted block without a bounds check of their own: a
    // sender report with 2 blocks needs 28 + 2 * 24 = 76 bytes.
    return (packet.type == senderReport || packet.type == receiverReport)
           && packet.size >= blocksStart(packet) + packet.count * blockSize;
}

void putBlock(std::vector<std::uint8_t> &out, const ReportBlock &block)
{
    put32(out, block.ssrc);
    put8(out, block.fractionLost);
    // The mask keeps the low 24 bits of the two's complement value, so -1 goes out as 0xffffff.
    put24(out, std::uint32_t(block.cumulativeLost) & 0xffffff);
    put32(out, block.extendedHighestSequence);
    put32(out, block.jitter);
    put32(out, block.lastSenderReport);
    put32(out, block.delaySinceLastSenderReport);
}

} // namespace

std::optional<std::vector<std::uint8_t>> rtpHeaderExtension(const std::uint8_t *data, std::size_t size, int id)
{
    // Needs the 12 fixed bytes, version 2 and the extension bit. An id of 0 could never match, as
    // a zero byte is read as padding below.
    if (size < 12 || (data[0] >> 6) != 2 || !(data[0] & 0x10) || id <= 0)
        return std::nullopt;
    // The low four bits count the CSRCs, 4 bytes each: with two of them the extension starts at
    // byte 20.
    const std::size_t start = 12 + 4 * std::size_t(data[0] & 0x0f);
    if (start + 4 > size)
        return std::nullopt;
    const std::uint16_t profile = get16(data + start);
    // The length field counts 32-bit words after the extension's own 4 bytes, so start 12 and
    // length 1 end at byte 20.
    const std::size_t end = start + 4 + 4 * std::size_t(get16(data + start + 2));
    if (end > size)
        return std::nullopt;
    const bool oneByte = profile == 0xbede;
    // The two-byte form leaves the low four bits of its profile free, hence the mask.
    if (!oneByte && (profile & 0xfff0) != 0x1000)
        return std::nullopt;
    for (std::size_t i = start + 4; i < end;) {
        if (data[i] == 0) { // padding
            ++i;
            continue;
        }
        int elementId = 0;
        std::size_t length = 0;
        std::size_t header = 0;
        if (oneByte) {
            elementId = data[i] >> 4;
            // Id 15 is reserved in the one-byte form and ends the elements.
            if (elementId == 15)
                break;
            // The one-byte form stores the length less one: 0x32 is id 3 with three bytes of data.
            length = std::size_t(data[i] & 0x0f) + 1;
            header = 1;
        } else {
            if (i + 1 >= end)
                break;
            elementId = data[i];
            length = data[i + 1];
            header = 2;
        }
        // An element that claims more than the extension holds ends the search, so the copy below
        // stays inside the packet.
        if (i + header + length > end)
            break;
        if (elementId == id)
            return std::vector<std::uint8_t>(data + i + header, data + i + header + length);
        i += header + length;
    }
    return std::nullopt;
}

double AbsoluteSendTime::seconds(std::uint32_t field)
{
    field &= 0xffffff;
    if (!m_last) {
        m_unwrapped = field;
    } else {
        // 24 bits of 6.18 fixed point wrap every 64 s; a step is the nearest way round.
        std::int32_t step = std::int32_t((field - *m_last) & 0xffffff);
        // From 0xffffff to 1 the masked difference is 2, a step forward over the wrap. From 1 to
        // 0xffffff it is 0xfffffe, which becomes -2: a reordered packet moves the clock back a
        // little, not ahead by almost 64 s.
        if (step >= 0x800000)
            step -= 0x1000000;
        m_unwrapped += step;
    }
    // Kept after a backward step too, because m_unwrapped always belongs to the field seen last.
    m_last = field;
    return double(m_unwrapped) / double(1 << 18);
}

void ReceiverRtcp::configure(ReceiverRtcpSettings settings)
{
    std::lock_guard lock(m_mutex);
    // Replaces the settings as a whole but leaves everything measured so far in place.
    m_settings = settings;
}

void ReceiverRtcp::setClockRate(std::uint32_t ssrc, int clockRate)
{
    std::lock_guard lock(m_mutex);
    // Kept here for the one-way delay and in m_reception for the jitter. A rate of zero or less is
    // stored here as well, so onRtp checks it before dividing.
    m_clockRates[ssrc] = clockRate;
    m_reception.setClockRate(ssrc, clockRate);
}

bool ReceiverRtcp::onRtp(const std::uint8_t *data, std::size_t size, Clock::time_point now)
{
    if (size < 12 || (data[0] >> 6) != 2)
        return false;
    const std::uint32_t ssrc = get32(data + 8);
    const std::uint32_t timestamp = get32(data + 4);
    std::lock_guard lock(m_mutex);
    m_reception.recordPacket(ssrc, get16(data + 2), timestamp, now);
    m_remoteSsrcs.insert(ssrc);
    // The one-way delay is read on the stream that carries the most: the video.
    const std::uint64_t bytes = m_bytesBySsrc[ssrc] += size;
    // Totals run from each stream's first packet, this one included. A tie counts as main, so the
    // very first packet qualifies.
    const bool main = std::all_of(m_bytesBySsrc.begin(), m_bytesBySsrc.end(),
                                  [&](const auto &entry) { return entry.second <= bytes; });
    std::optional<double> seconds;
    // With the extension agreed, a packet that lacks it is recorded without a send time. It does
    // not fall back to the RTP timestamp, whose clock has a different origin.
    if (m_settings.absSendTimeId) {
        // When the packet left the sender, whichever stream it belongs to; a frame's packets
        // share one RTP timestamp however long the sender's pacing spreads them.
        if (const auto sent = rtpHeaderExtension(data, size, *m_settings.absSendTimeId); sent && sent->size() == 3)
            seconds = m_sendTime.seconds(std::uint32_t(sent->at(0)) << 16 | std::uint32_t(sent->at(1)) << 8 | sent->at(2));
    } else if (const auto rate = m_clockRates.find(ssrc); main && rate != m_clockRates.end() && rate->second > 0) {
        seconds = double(timestamp) / double(rate->second);
    }
    m_bandwidth.record(size, seconds, now);
    if (main)
        m_bandwidth.recordSequence(ssrc, get16(data + 2), now);

    if (!m_settings.transportWideCcId)
        return false;
    const auto extension = rtpHeaderExtension(data, size, *m_settings.transportWideCcId);
    if (!extension || extension->size() != 2)
        return false;
    m_feedback.record(get16(extension->data()), now);
    // The first stream to carry the extension stays the one named in the feedback.
    if (!m_mediaSsrc)
        m_mediaSsrc = ssrc;
    // Two timers: supplement sets m_lastFeedback when it writes feedback, and m_reportAsked limits
    // the requests between. With feedback at 0 ms, a packet at 50 ms asks and one at 60 ms does
    // not, even if nothing has been sent yet.
    const bool feedbackDue = !m_lastFeedback || now - *m_lastFeedback >= feedbackInterval;
    if (!feedbackDue || (m_reportAsked && now - *m_reportAsked < feedbackInterval))
        return false;
    m_reportAsked = now;
    return true;
}

std::optional<double> ReceiverRtcp::onIncomingRtcp(const std::uint8_t *data, std::size_t size, Clock::time_point now)
{
    const auto packets = packetsOf(data, size);
    if (!packets)
        return std::nullopt;
    std::optional<double> measured;
    std::lock_guard lock(m_mutex);
    for (const PacketView &packet : *packets) {
        if (!isReport(packet) || packet.size < 8)
            continue;
        const std::uint8_t *p = data + packet.offset;
        if (packet.type == senderReport)
            m_reception.recordSenderReport(get32(p + 4), std::uint64_t(get32(p + 8)) << 32 | get32(p + 12), now);
        for (std::size_t i = 0; i < packet.count; ++i) {
            const std::uint8_t *block = p + blocksStart(packet) + i * blockSize;
            const std::uint32_t lastReport = get32(block + 16);
            // Zero means that the peer has had no sender report of ours to measure from.
            if (!m_ourSsrcs.contains(get32(block)) || lastReport == 0)
                continue;
            const auto sent = std::find_if(m_sentReports.rbegin(), m_sentReports.rend(),
                                           [&](const auto &entry) { return entry.first == lastReport; });
            if (sent == m_sentReports.rend())
                continue;
            // The peer's holding time, in 1/65536 s, comes off. Sent at 10.0 s, echoed at 10.6 s
            // with a delay of 32768 (0.5 s), the round trip is 0.1 s.
            const double roundTrip = std::chrono::duration<double>(now - sent->second).count()
                                     - double(get32(block + 20)) / 65536.0;
            // Values below zero or from 10 s up are dropped and the previous round trip stays.
            // With several usable blocks the last one wins.
            if (roundTrip >= 0 && roundTrip < 10)
                m_roundTrip = measured = roundTrip;
        }
    }
    return measured;
}

std::optional<std::vector<std::uint8_t>> ReceiverRtcp::supplement(const std::uint8_t *data, std::size_t size,
                                                                  Clock::time_point now)
{
    const auto packets = packetsOf(data, size);
    if (!packets)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    const PacketView &first = packets->front();
    // The sender SSRC of the first packet; the report, feedback and REMB written below go out
    // under it.
    const std::uint32_t ours = first.size >= 8 ? get32(data + first.offset + 4) : 0;
    if (first.type == senderReport && first.size >= 28) {
        m_ourSsrcs.insert(ours);
        // Bytes 10 to 13 are the middle 32 bits of the NTP time that starts at byte 8, the value
        // the peer echoes in its blocks.
        m_sentReports.emplace_back(get32(data + first.offset + 10), now);
        if (m_sentReports.size() > sentReportsKept)
            m_sentReports.pop_front();
    }
    // Must come before takeDueBlocks, or a stream the session has just reported would get a second
    // block.
    for (const PacketView &packet : *packets)
        if (isReport(packet))
            for (std::size_t i = 0; i < packet.count; ++i)
                m_reception.markReported(get32(data + packet.offset + blocksStart(packet) + i * blockSize), now);

    // Transport-wide feedback is ours alone where we write it: two writers would number it twice
    // over.
    std::vector<PacketView> kept;
    bool changed = false;
    bool hasSdes = false;
    for (const PacketView &packet : *packets) {
        if (m_settings.transportWideCcId && packet.type == transportFeedback && packet.count == 15) {
            changed = true;
            continue;
        }
        if (packet.type == sourceDescription && packet.count > 0 && packet.size >= 8) {
            hasSdes = true;
            // The whole packet is kept, so it can be inserted unchanged into a later compound.
            m_sourceDescriptions[get32(data + packet.offset + 4)].assign(data + packet.offset, data + packet.offset + packet.size);
        }
        kept.push_back(packet);
    }

    const bool firstIsReport = !kept.empty() && isReport(kept.front());
    // The block count is a five-bit field, at most 31: a report that already has 2 leaves room for
    // 29.
    const std::size_t room = firstIsReport ? maxBlocks - kept.front().count : maxBlocks;
    // Taking blocks marks their streams as reported and restarts their fraction lost, so each one
    // must be written. Either the leading report takes them or reportFirst becomes true.
    const auto blocks = m_reception.takeDueBlocks(now, reportInterval, room);
    changed = changed || !blocks.empty();
    // A compound begins with a report and names its source (RFC 3550 6.1); one that begins with
    // feedback, as the session writes its early ones and its own transport-wide feedback, or
    // with our extended reports once that feedback is taken out, is reduced-size RTCP, which a
    // peer that never agreed to it may drop whole (RFC 5506).
    const bool reportFirst = !firstIsReport && (!blocks.empty() || !m_settings.reducedSize);

    std::vector<std::uint8_t> out;
    out.reserve(size + blocks.size() * blockSize + 256);
    if (reportFirst) {
        const std::size_t offset = out.size();
        // Version 2 in the top bits and the block count in the low five: three blocks give 0x83.
        put8(out, std::uint8_t(0x80 | blocks.size()));
        put8(out, receiverReport);
        put16(out, 0);
        put32(out, ours);
        for (const auto &block : blocks)
            putBlock(out, block);
        finishPacket(out, offset);
        // The stored description goes in only when the compound has none, so the source is not
        // described twice.
        if (const auto cname = m_sourceDescriptions.find(ours); !hasSdes && cname != m_sourceDescriptions.end())
            out.insert(out.end(), cname->second.begin(), cname->second.end());
        changed = true;
    }
    for (std::size_t index = 0; index < kept.size(); ++index) {
        const PacketView &packet = kept[index];
        const std::uint8_t *p = data + packet.offset;
        if (index == 0 && firstIsReport && !blocks.empty()) {
            // Ours go after the session's own blocks, before any profile extension.
            const std::size_t offset = out.size();
            const std::size_t blocksEnd = blocksStart(packet) + packet.count * blockSize;
            out.insert(out.end(), p, p + blocksEnd);
            // Version and padding bits stay and only the count grows: 0x81 with two more blocks
            // becomes 0x83. The limit in room keeps the sum from spilling into the padding bit.
            out[offset] = std::uint8_t((p[0] & 0xe0) | (packet.count + blocks.size()));
            for (const auto &block : blocks)
                putBlock(out, block);
            out.insert(out.end(), p + blocksEnd, p + packet.size);
            finishPacket(out, offset);
            continue;
        }
        out.insert(out.end(), p, p + packet.size);
    }

    // Feedback joins whichever compound leaves first once the interval has passed, not only one
    // that onRtp asked for.
    if (m_settings.transportWideCcId && m_feedback.pending()
        && (!m_lastFeedback || now - *m_lastFeedback >= feedbackInterval)) {
        for (const auto &feedback : m_feedback.take(ours, m_mediaSsrc.value_or(0)))
            out.insert(out.end(), feedback.begin(), feedback.end());
        // Starts the interval that onRtp checks before it asks again.
        m_lastFeedback = now;
        changed = true;
    }
    if (m_settings.remb) {
        if (const auto bps = m_bandwidth.due(now)) {
            // Names every SSRC that onRtp has seen, as the rate covers them together.
            const auto remb = ReceiveBandwidthEstimate::rembPacket(ours, *bps, {m_remoteSsrcs.begin(), m_remoteSsrcs.end()});
            out.insert(out.end(), remb.begin(), remb.end());
            changed = true;
        }
    }
    // No value tells the caller to send its own bytes; the sources and report times noted above
    // are kept all the same.
    if (!changed)
        return std::nullopt;
    return out;
}

bool ReceiverRtcp::reducedSize() const
{
    std::lock_guard lock(m_mutex);
    return m_settings.reducedSize;
}

std::optional<double> ReceiverRtcp::roundTripSeconds() const
{
    std::lock_guard lock(m_mutex);
    return m_roundTrip;
}

std::optional<std::uint64_t> ReceiverRtcp::availableIncomingBps(Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    return m_bandwidth.current(now);
}

} // namespace veltrana::rtc
