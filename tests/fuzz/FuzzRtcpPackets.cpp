// The peer's RTCP as it reaches us after SRTP, and the RTP that feeds our reception statistics,
// through every reader of ours on the receive side: the extended reports' round trip (over
// GStreamer's RTCP accessors), the report blocks about our own reports, the sender reports, and
// the report blocks we write back. Each record: an operation byte (its top bits move the clock),
// then what the operation reads.
#include "FuzzInput.h"

#include "VeltranaPhone/rtc/GstRuntime.h"
#include "VeltranaPhone/rtc/ReceiverRtcp.h"
#include "VeltranaPhone/rtc/RtcpReceiverRoundTrip.h"

#include <gst/gst.h>

using namespace veltrana;

namespace {

// An allocation of its own, so that a read past the compound is a read past the buffer; an empty
// buffer has none.
GstBuffer *bufferOf(const std::uint8_t *data, std::size_t size)
{
    return size > 0 ? gst_buffer_new_memdup(data, size) : gst_buffer_new();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    rtc::ensureGstInitialised();
    fuzz::Reader input(data, size);
    const std::uint8_t settings = input.byte();
    rtc::ReceiverRtcp rtcp;
    rtcp.configure({settings & 1 ? std::optional<int>(settings >> 4) : std::nullopt, bool(settings & 2)});
    rtc::ReceiverRoundTrip roundTrip;
    auto now = std::chrono::steady_clock::time_point(std::chrono::seconds(1000));
    while (!input.atEnd()) {
        const std::uint8_t operation = input.byte();
        now += std::chrono::milliseconds(std::uint32_t(operation >> 2) * 20);
        std::size_t taken = 0;
        switch (operation & 3) {
        case 0: { // an RTP packet
            const std::uint8_t *packet = input.take(input.byte(), taken);
            (void)rtcp.onRtp(packet, taken, now);
            break;
        }
        case 1: { // a clock rate, as the peer's rtpmap declares it (one of a few SSRCs)
            const std::uint32_t ssrc = 0x11111111u * (1 + input.byte() % 4);
            rtcp.setClockRate(ssrc, int(input.u32() & 0x7fffffff));
            break;
        }
        case 2: { // a compound of the peer's
            const std::uint8_t *compound = input.take(input.u16(), taken);
            GstBuffer *buffer = bufferOf(compound, taken);
            roundTrip.readIncoming(buffer);
            (void)rtc::rtcpxr::referenceTimes(buffer);
            gst_buffer_unref(buffer);
            (void)rtcp.onIncomingRtcp(compound, taken, now);
            break;
        }
        case 3: { // a compound of the session's on its way out, with what we add
            const std::uint8_t *compound = input.take(input.u16(), taken);
            if (const auto supplemented = rtcp.supplement(compound, taken, now)) {
                GstBuffer *buffer = bufferOf(supplemented->data(), supplemented->size());
                if (GstBuffer *stamped = rtc::rtcpxr::withReferenceTime(buffer, rtc::rtcpxr::ntpTime(now))) {
                    (void)rtc::rtcpxr::referenceTimes(stamped);
                    gst_buffer_unref(stamped);
                }
                gst_buffer_unref(buffer);
            }
            break;
        }
        }
    }
    (void)rtcp.roundTripSeconds();
    (void)rtcp.availableIncomingBps(now);
    return 0;
}
