/*
 * Answers the reference times a peer sends in RTCP extended reports, so that the peer can work out
 * its round trip. A handler on rtpbin puts a probe on each RTCP pad as it appears. Probes on
 * incoming pads note each reference time and its arrival; probes on outgoing pads add the delay
 * since then to the packets leaving. Both work on one mutex-guarded Echo, kept alive by shared
 * references.
 */
#include "tests/rtc/e2e/ReferenceTimeEcho.h"

#include "VeltranaPhone/rtc/RtcpReceiverRoundTrip.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

namespace veltrana::rtc::testing {

namespace {

struct Echo
{
    struct Received
    {
        std::uint32_t middle = 0;
        std::chrono::steady_clock::time_point at;
    };
    std::mutex mutex;
    std::map<std::uint32_t, Received> received;
};

using EchoRef = std::shared_ptr<Echo>;

GstPadProbeReturn onIncoming(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    Echo &echo = **static_cast<EchoRef *>(data);
    const auto now = std::chrono::steady_clock::now();
    for (const auto &time : rtcpxr::referenceTimes(GST_PAD_PROBE_INFO_BUFFER(info))) {
        const std::lock_guard lock(echo.mutex);
        // A later report from the same SSRC replaces the earlier one, so delays count from the
        // latest.
        echo.received[time.ssrc] = {rtcpxr::middle32(time.ntp), now};
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onOutgoing(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    Echo &echo = **static_cast<EchoRef *>(data);
    const auto now = std::chrono::steady_clock::now();
    std::vector<rtcpxr::DelaySinceLastReport> blocks;
    {
        const std::lock_guard lock(echo.mutex);
        for (const auto &[ssrc, received] : echo.received) {
            const double delay = std::chrono::duration<double>(now - received.at).count();
            // The delay is in units of 1/65536 s: a report that arrived 0.25 s ago gives 16384.
            blocks.push_back({ssrc, received.middle, std::uint32_t(delay * 65536.0)});
        }
    }
    GstBuffer *rtcp = GST_PAD_PROBE_INFO_BUFFER(info);
    if (GstBuffer *answered = rtcpxr::withDelaysSinceLastReport(rtcp, blocks)) {
        // The probe swaps the buffer in place, so the old reference is dropped here and the new
        // one passes to the pad. A null result leaves the packet unchanged.
        gst_buffer_unref(rtcp);
        GST_PAD_PROBE_INFO_DATA(info) = answered;
    }
    return GST_PAD_PROBE_OK;
}

void freeRef(gpointer data) { delete static_cast<EchoRef *>(data); }
void freeClosureRef(gpointer data, GClosure *) { freeRef(data); }

void onPad(GstElement *, GstPad *pad, gpointer data)
{
    const rtcpxr::RtcpPad kind = rtcpxr::rtcpPadOf(pad);
    // Each probe owns its own heap-held reference, which freeRef deletes when the probe goes.
    if (kind != rtcpxr::RtcpPad::none)
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, kind == rtcpxr::RtcpPad::outgoing ? onOutgoing : onIncoming,
                          new EchoRef(*static_cast<EchoRef *>(data)), freeRef);
}

} // namespace

void echoReferenceTimes(GstElement *webrtc)
{
    GstElement *rtpbin = gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin");
    if (!rtpbin)
        return;
    // Pads that already exist get no probe, so call this before rtpbin creates its RTCP pads.
    g_signal_connect_data(rtpbin, "pad-added", G_CALLBACK(onPad), new EchoRef(std::make_shared<Echo>()), freeClosureRef,
                          GConnectFlags(0));
    gst_object_unref(rtpbin);
}

} // namespace veltrana::rtc::testing
