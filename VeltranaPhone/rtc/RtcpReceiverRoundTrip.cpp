/*
 * Appends an extended report with a reference time to outgoing RTCP and turns the peer's echo of
 * that time into a round trip in seconds. stampOutgoing swaps in the extended compound and
 * remembers the SSRC it carries; readIncoming then accepts only echoes that name this SSRC. Its
 * results, and those passed to record and recordFallback, end up in one shared value. That state
 * is held in atomics, so the RTCP threads and a reader of roundTripSeconds need no lock.
 */
#include "VeltranaPhone/rtc/RtcpReceiverRoundTrip.h"

#include <gst/rtp/gstrtcpbuffer.h>

#include <cstring>

namespace veltrana::rtc {

namespace rtcpxr {

namespace {

constexpr std::uint8_t xrPacketType = 207;
constexpr std::uint8_t referenceTimeBlock = 4;
constexpr std::uint8_t delaySinceLastReportBlock = 5;
// An XR packet's first report block: after its header and the sender's SSRC.
constexpr std::size_t xrFirstBlock = 8;
// A DLRR block's sub-blocks: SSRC, last report, delay.
constexpr guint16 dlrrSubBlockWords = 3;

// Network byte order: the high byte goes first, so 0x0102 is written as 01 02.
void put16(std::vector<std::uint8_t> &out, std::uint16_t value)
{
    out.push_back(std::uint8_t(value >> 8));
    out.push_back(std::uint8_t(value));
}

void put32(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    put16(out, std::uint16_t(value >> 16));
    put16(out, std::uint16_t(value));
}

// The SSRC of the compound's first packet (a sender or receiver report): who we are.
std::optional<std::uint32_t> senderOf(GstBuffer *rtcp)
{
    GstMapInfo map;
    if (!rtcp || !gst_buffer_map(rtcp, &map, GST_MAP_READ))
        return std::nullopt;
    std::optional<std::uint32_t> ssrc;
    const std::uint8_t *d = map.data;
    // Eight bytes cover the header and the SSRC read below; the version bits and the type range
    // keep other data from being taken for RTCP.
    if (map.size >= 8 && (d[0] >> 6) == 2 && d[1] >= 200 && d[1] <= 207)
        ssrc = std::uint32_t(d[4]) << 24 | std::uint32_t(d[5]) << 16 | std::uint32_t(d[6]) << 8 | d[7];
    gst_buffer_unmap(rtcp, &map);
    return ssrc;
}

// Builds a deep copy and adds the packet as a further memory block, so the input buffer stays
// unchanged and still belongs to the caller. The caller also owns the returned buffer and must
// unref it or hand it on.
GstBuffer *appended(GstBuffer *rtcp, const std::vector<std::uint8_t> &packet)
{
    GstBuffer *copy = gst_buffer_copy_deep(rtcp);
    GstMemory *extra = gst_allocator_alloc(nullptr, packet.size(), nullptr);
    GstMapInfo map;
    gst_memory_map(extra, &map, GST_MAP_WRITE);
    std::memcpy(map.data, packet.data(), packet.size());
    gst_memory_unmap(extra, &map);
    gst_buffer_append_memory(copy, extra);
    return copy;
}

// Calls visit once for each XR block that fits in its packet, with the packet's cursor standing on
// that block, so visit can use the block accessors directly. A buffer that is null or fails
// validation yields no calls.
template<typename Visit>
void forEachXrBlock(GstBuffer *rtcp, Visit visit)
{
    GstRTCPBuffer buffer = GST_RTCP_BUFFER_INIT;
    // The reduced check also accepts a compound that does not begin with a sender or receiver
    // report.
    if (!rtcp || !gst_rtcp_buffer_validate_reduced(rtcp) || !gst_rtcp_buffer_map(rtcp, GST_MAP_READ, &buffer))
        return;
    GstRTCPPacket packet;
    for (bool more = gst_rtcp_buffer_get_first_packet(&buffer, &packet); more; more = gst_rtcp_packet_move_to_next(&packet)) {
        if (gst_rtcp_packet_get_type(&packet) != GST_RTCP_TYPE_XR)
            continue;
        // The validation above holds each packet to the compound but no XR block to its packet,
        // and the accessors read as far as a block claims to run: a block that runs past its
        // packet ends the walk. The walk steps as GStreamer's does, from just after the SSRC.
        const std::size_t packetBytes = (std::size_t(gst_rtcp_packet_get_length(&packet)) + 1) * 4;
        // Too short to hold even one block header after the SSRC; later packets are still
        // examined.
        if (packetBytes < xrFirstBlock + 4)
            continue;
        const std::uint32_t sender = gst_rtcp_packet_xr_get_ssrc(&packet);
        std::size_t offset = xrFirstBlock;
        for (bool block = gst_rtcp_packet_xr_first_rb(&packet); block; block = gst_rtcp_packet_xr_next_rb(&packet)) {
            const std::size_t blockBytes = 4 + 4 * std::size_t(gst_rtcp_packet_xr_get_block_length(&packet));
            // The offset never passes packetBytes, because each block is checked before it is
            // added, so this subtraction cannot wrap. At the exact end it gives 0, which is less
            // than the smallest block of 4 bytes, and the walk stops.
            if (blockBytes > packetBytes - offset)
                break;
            visit(packet, sender);
            offset += blockBytes;
        }
    }
    gst_rtcp_buffer_unmap(&buffer);
}

} // namespace

// Puts whole seconds in the upper 32 bits and the binary fraction in the lower 32. For 1.5 s the
// result is 0x00000001'80000000, whose middle 32 bits are 0x00018000, or 98304 units of 1/65536 s.
std::uint64_t ntpTime(std::chrono::steady_clock::time_point time)
{
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    const std::uint64_t seconds = std::uint64_t(since) / 1'000'000'000u;
    const std::uint64_t nanos = std::uint64_t(since) % 1'000'000'000u;
    // The remainder is below 2^30, so shifting it by 32 still fits in 64 bits.
    return seconds << 32 | ((nanos << 32) / 1'000'000'000u);
}

GstBuffer *withReferenceTime(GstBuffer *rtcp, std::uint64_t ntp)
{
    const auto sender = senderOf(rtcp);
    if (!sender)
        return nullptr;
    // 0x80 is version 2 with no padding and a zero count.
    std::vector<std::uint8_t> packet{0x80, xrPacketType};
    put16(packet, 4); // length in 32-bit words minus one: header, SSRC, block header, two words
    put32(packet, *sender);
    packet.push_back(referenceTimeBlock);
    packet.push_back(0);
    // The block's own length leaves out its header word, so the two timestamp words give 2.
    put16(packet, 2);
    put32(packet, std::uint32_t(ntp >> 32));
    put32(packet, std::uint32_t(ntp));
    return appended(rtcp, packet);
}

GstBuffer *withDelaysSinceLastReport(GstBuffer *rtcp, const std::vector<DelaySinceLastReport> &blocks)
{
    const auto sender = senderOf(rtcp);
    // With nothing to echo no copy is made, and null tells the caller to keep the original buffer.
    if (!sender || blocks.empty())
        return nullptr;
    std::vector<std::uint8_t> packet{0x80, xrPacketType};
    // Header, SSRC and block header are three words, less one, plus three for each entry: two
    // entries give 8 here and 6 in the block's length below.
    put16(packet, std::uint16_t(2 + dlrrSubBlockWords * blocks.size()));
    put32(packet, *sender);
    packet.push_back(delaySinceLastReportBlock);
    packet.push_back(0);
    put16(packet, std::uint16_t(dlrrSubBlockWords * blocks.size()));
    for (const DelaySinceLastReport &block : blocks) {
        put32(packet, block.ssrc);
        put32(packet, block.lastReport);
        put32(packet, block.delay);
    }
    return appended(rtcp, packet);
}

std::vector<ReferenceTime> referenceTimes(GstBuffer *rtcp)
{
    std::vector<ReferenceTime> found;
    forEachXrBlock(rtcp, [&found](GstRTCPPacket &packet, std::uint32_t sender) {
        guint64 ntp = 0;
        if (gst_rtcp_packet_xr_get_block_type(&packet) == GST_RTCP_XR_TYPE_RRT && gst_rtcp_packet_xr_get_rrt(&packet, &ntp))
            found.push_back({sender, ntp});
    });
    return found;
}

std::vector<DelaySinceLastReport> delaysSinceLastReport(GstBuffer *rtcp)
{
    std::vector<DelaySinceLastReport> found;
    forEachXrBlock(rtcp, [&found](GstRTCPPacket &packet, std::uint32_t) {
        // A length that is no whole number of sub-blocks would have the accessor read the last
        // one past the block.
        if (gst_rtcp_packet_xr_get_block_type(&packet) != GST_RTCP_XR_TYPE_DLRR
            || gst_rtcp_packet_xr_get_block_length(&packet) % dlrrSubBlockWords != 0)
            return;
        guint32 ssrc = 0, last = 0, delay = 0;
        // The accessor returns false once nth is past the last sub-block, which ends the loop.
        for (guint nth = 0; gst_rtcp_packet_xr_get_dlrr_block(&packet, nth, &ssrc, &last, &delay); ++nth)
            found.push_back({ssrc, last, delay});
    });
    return found;
}

// Both direction and name prefix must match, so an RTP pad or any other pad of the bin gives none.
RtcpPad rtcpPadOf(GstPad *pad)
{
    const gchar *name = GST_PAD_NAME(pad);
    if (GST_PAD_DIRECTION(pad) == GST_PAD_SRC && g_str_has_prefix(name, "send_rtcp_src"))
        return RtcpPad::outgoing;
    if (GST_PAD_DIRECTION(pad) == GST_PAD_SINK && g_str_has_prefix(name, "recv_rtcp_sink"))
        return RtcpPad::incoming;
    return RtcpPad::none;
}

} // namespace rtcpxr

void ReceiverRoundTrip::stampOutgoing(GstPadProbeInfo *info)
{
    GstBuffer *rtcp = GST_PAD_PROBE_INFO_BUFFER(info);
    GstBuffer *stamped = rtcpxr::withReferenceTime(rtcp, rtcpxr::ntpTime(std::chrono::steady_clock::now()));
    // Null means the buffer was not recognised as RTCP; the probe then keeps its original buffer.
    if (!stamped)
        return;
    // The SSRC is read back from the stamped copy. Our block was appended last, so back() is ours
    // even if the compound already held a reference time.
    if (const auto sender = rtcpxr::referenceTimes(stamped); !sender.empty())
        m_ourSsrc.store(sender.back().ssrc, std::memory_order_relaxed);
    // The probe's reference to the old buffer is dropped and the copy takes its place, so
    // ownership of the copy passes to the probe.
    gst_buffer_unref(rtcp);
    GST_PAD_PROBE_INFO_DATA(info) = stamped;
}

void ReceiverRoundTrip::readIncoming(GstBuffer *rtcp)
{
    const std::uint32_t ours = m_ourSsrc.load(std::memory_order_relaxed);
    // Taken once before the loop, so all echoes in this compound are measured against the same
    // moment.
    const std::uint32_t now = rtcpxr::middle32(rtcpxr::ntpTime(std::chrono::steady_clock::now()));
    for (const auto &block : rtcpxr::delaysSinceLastReport(rtcp)) {
        if (block.ssrc != ours)
            continue;
        if (const auto roundTrip = roundTripOf(now, block.lastReport, block.delay))
            record(*roundTrip);
    }
}

void ReceiverRoundTrip::noteFromRtcp()
{
    m_lastFromRtcp.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

void ReceiverRoundTrip::record(double seconds)
{
    // Written as a negated comparison so that NaN is rejected along with negative values.
    if (!(seconds >= 0) || seconds >= 10.0)
        return;
    noteFromRtcp();
    m_roundTrip.store(seconds, std::memory_order_relaxed);
    // Stored last with release order: a reader that sees true through the acquire load in
    // roundTripSeconds also sees a round trip written before it.
    m_known.store(true, std::memory_order_release);
}

// Uses the same limits as record but leaves the RTCP time untouched, so one fallback value never
// holds back the next.
void ReceiverRoundTrip::recordFallback(double seconds)
{
    if (!(seconds >= 0) || seconds >= 10.0)
        return;
    const std::int64_t last = m_lastFromRtcp.load(std::memory_order_relaxed);
    const auto since = std::chrono::steady_clock::now() - std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last));
    // If RTCP last measured 3 s ago the value is dropped; after 5 s, or if RTCP never measured, it
    // is stored.
    if (last != 0 && since < std::chrono::seconds(5))
        return;
    m_roundTrip.store(seconds, std::memory_order_relaxed);
    m_known.store(true, std::memory_order_release);
}

std::optional<double> ReceiverRoundTrip::roundTripSeconds() const
{
    if (!m_known.load(std::memory_order_acquire))
        return std::nullopt;
    return m_roundTrip.load(std::memory_order_relaxed);
}

std::optional<double> ReceiverRoundTrip::roundTripOf(std::uint32_t nowMiddle, std::uint32_t lastReport, std::uint32_t delay)
{
    // A zero last report means the sender has no reference time of ours yet.
    if (lastReport == 0)
        return std::nullopt;
    // Unsigned subtraction stays right when the 32-bit time wraps, which happens every 65536 s.
    // For now 0x00030000, last report 0x00010000 and delay 0x00018000, elapsed is 131072, less
    // 98304 leaves 32768, or 0.5 s.
    const std::uint32_t elapsed = nowMiddle - lastReport;
    // A peer cannot have held the report longer than the time since we sent it; without this test
    // the subtraction below would wrap to a huge value.
    if (elapsed < delay)
        return std::nullopt;
    const double seconds = double(elapsed - delay) / 65536.0;
    // More than ten seconds is a stale or foreign echo, not a round trip.
    return seconds < 10.0 ? std::optional(seconds) : std::nullopt;
}

} // namespace veltrana::rtc
