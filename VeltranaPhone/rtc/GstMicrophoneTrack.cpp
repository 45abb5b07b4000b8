/*
 * Feeds 48 kHz microphone samples through an Opus encoder and RTP payloader into webrtcbin. The
 * constructor builds that branch inside the pipeline, link() attaches it to one media line and
 * primes it with silence, and push() then accepts samples from the device. Timestamps are set
 * twice: push() derives them from a running sample count, and a probe behind the encoder evens out
 * its packets. The count and the priming flag are guarded by the timing mutex.
 */
#include "VeltranaPhone/rtc/GstMicrophoneTrack.h"

#include "VeltranaPhone/rtc/RtcError.h"

#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtphdrext.h>
#include <gst/webrtc/webrtc.h>

#include <vector>

namespace veltrana::rtc {

namespace {

// How far the sample count may fall behind the clock before it starts again there.
constexpr GstClockTime resyncAfter = 200 * GST_MSECOND;
// What each Opus packet holds (opusenc frame-size below).
constexpr GstClockTime packetTime = 10 * GST_MSECOND;

} // namespace

// Gives the time since the pipeline's base time: a clock at 5 s with a base of 3 s yields 2 s.
// Without a clock it returns NONE, and a clock still behind the base gives 0 because the unsigned
// subtraction would wrap.
GstClockTime GstMicrophoneTrack::runningTime() const
{
    GstClock *clock = gst_element_get_clock(m_source);
    if (!clock)
        return GST_CLOCK_TIME_NONE;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(m_source);
    return now >= base ? now - base : 0;
}

GstMicrophoneTrack::GstMicrophoneTrack(GstElement *pipeline, std::string id) : m_id(std::move(id))
{
    GError *error = nullptr;
    // At 48000 mono samples of 2 bytes each, max-bytes=96000 is one second of audio; block=false
    // keeps push() from waiting when that is full. The TRUE argument exposes the payloader's open
    // output as the bin's "src" pad, which link() relies on.
    m_bin = gst_parse_bin_from_description(
        "appsrc name=microphone is-live=true format=time max-bytes=96000 block=false "
        "caps=audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved ! audioconvert ! audioresample "
        "! opusenc name=encoder frame-size=10 ! rtpopuspay name=payloader pt=111",
        TRUE, &error);
    if (!m_bin) {
        std::string message = error ? error->message : "microphone branch";
        g_clear_error(&error);
        throw RtcError(RtcError::Kind::pipelineUnavailable, message);
    }
    // This returns a reference of our own, held until the destructor so that push() can use the
    // appsrc directly.
    m_source = gst_bin_get_by_name(GST_BIN(m_bin), "microphone");
    if (GstElement *encoder = gst_bin_get_by_name(GST_BIN(m_bin), "encoder")) {
        GstPad *out = gst_element_get_static_pad(encoder, "src");
        // The probe gets a raw pointer to this track, so the track has to outlive the flow of
        // packets through the encoder.
        gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, onEncodedPacket, this, nullptr);
        gst_object_unref(out);
        gst_object_unref(encoder);
    }
    // The pipeline takes ownership of the bin, which is why the destructor releases only the
    // appsrc.
    gst_bin_add(GST_BIN(pipeline), m_bin);
}

GstPadProbeReturn GstMicrophoneTrack::onEncodedPacket(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    // The encoder stamps the first packet after a start (or a restart behind a stall) its
    // look-ahead (312 samples) short of the rest: the first RTP step would be 168. Packets that
    // follow on within a packet's time are put back on the 10 ms grid of the one before.
    auto *self = static_cast<GstMicrophoneTrack *>(data);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstClockTime time = GST_BUFFER_PTS(buffer);
    const GstClockTime next = self->m_nextPacketTime;
    // With a first packet at 0 ms and the second stamped 3.5 ms, next is 10 ms and the second is
    // moved to 10. A stamp 10 ms or more from next, either way, is kept as a real jump. The test
    // adds instead of subtracting because GstClockTime is unsigned.
    if (GST_CLOCK_TIME_IS_VALID(time) && GST_CLOCK_TIME_IS_VALID(next) && time != next && time + packetTime > next
        && time < next + packetTime) {
        // This may return a different buffer when the original is shared, so the probe info must
        // be given the result below.
        buffer = gst_buffer_make_writable(buffer);
        GST_BUFFER_PTS(buffer) = time = next;
        GST_BUFFER_DURATION(buffer) = packetTime;
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
    }
    // An unstamped packet clears the expectation, and the packet after it then starts a new grid
    // from its own time.
    self->m_nextPacketTime = GST_CLOCK_TIME_IS_VALID(time) ? time + packetTime : GST_CLOCK_TIME_NONE;
    return GST_PAD_PROBE_OK;
}

void GstMicrophoneTrack::link(GstElement *webrtc, int mline, int payloadType,
                              std::optional<std::pair<int, std::string>> midExtension)
{
    if (m_linked)
        return;
    if (GstElement *payloader = gst_bin_get_by_name(GST_BIN(m_bin), "payloader")) {
        // Replaces the default 111 with the negotiated number, and has to happen before the
        // priming buffer makes the payloader announce its caps.
        g_object_set(payloader, "pt", guint(payloadType), nullptr);
        if (midExtension && !midExtension->second.empty()) {
            if (GstRTPHeaderExtension *extension = gst_rtp_header_extension_create_from_uri("urn:ietf:params:rtp-hdrext:sdes:mid")) {
                gst_rtp_header_extension_set_id(extension, guint(midExtension->first));
                g_object_set(extension, "mid", midExtension->second.c_str(), nullptr);
                g_signal_emit_by_name(payloader, "add-extension", extension);
                gst_object_unref(extension);
            }
        }
        gst_object_unref(payloader);
    }
    // webrtcbin names its request pads by media line, so mline 1 asks for "sink_1".
    const std::string name = "sink_" + std::to_string(mline);
    GstPad *in = gst_element_request_pad_simple(webrtc, name.c_str());
    GstPad *out = gst_element_get_static_pad(m_bin, "src");
    // The stream the answer names for the track ("a=msid"); the track is the transceiver's.
    if (in && g_object_class_find_property(G_OBJECT_GET_CLASS(in), "msid"))
        g_object_set(in, "msid", m_id.c_str(), nullptr);
    // Stays false both when no pad was given and when linking was refused; the throw waits until
    // the references below are released.
    const bool linked = in && gst_pad_link(out, in) == GST_PAD_LINK_OK;
    gst_object_unref(out);
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    if (in)
        g_object_get(in, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        // Sending and receiving share this media line, so adding the microphone must not turn off
        // the incoming direction.
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
        gst_object_unref(transceiver);
    }
    if (in)
        gst_object_unref(in);
    // The bin may join a pipeline that is already running, and it would not process the priming
    // buffer until its state follows the parent's.
    gst_element_sync_state_with_parent(m_bin);
    if (!linked)
        throw RtcError(RtcError::Kind::operationFailed, "microphone link");
    // Set before the priming push because push() discards everything while the track is unlinked.
    m_linked = true;
    // webrtcbin answers with the caps its sender has seen: let one buffer of silence carry them
    // there before the answer is made.
    const std::vector<std::int16_t> silence(480, 0);
    // 480 samples at 48 kHz are 10 ms, exactly one Opus packet, so the encoder can produce output
    // from this buffer alone.
    push(silence.data(), silence.size(), 1, 48000);
    {
        std::lock_guard lock(m_timingMutex);
        // Tells the next push() that the time since the silence is not a stall. It is set after
        // the priming push, which would otherwise use it up.
        m_primed = true;
    }
    GstPad *pad = gst_element_get_static_pad(m_bin, "src");
    // Waits at most 50 times 2 ms, so 100 ms, for caps to reach the bin's output, then goes on
    // either way.
    for (int i = 0; i < 50 && !gst_pad_has_current_caps(pad); ++i)
        g_usleep(2000);
    gst_object_unref(pad);
}

GstMicrophoneTrack::~GstMicrophoneTrack()
{
    if (m_source)
        gst_object_unref(m_source);
}

void GstMicrophoneTrack::push(const std::int16_t *samples, std::size_t frames, int channels, int sampleRate)
{
    // Unsuitable input is dropped silently: nothing here resamples, and only mono or stereo is
    // mixed. A frame is one sample per channel.
    if (!m_enabled || !m_linked || sampleRate != 48000 || (channels != 1 && channels != 2) || frames == 0)
        return;
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, frames * sizeof(std::int16_t), nullptr);
    {
        std::lock_guard lock(m_timingMutex);
        const GstClockTime now = runningTime();
        // Computed from the total count so that rounding does not add up and uneven arrival does
        // not show: a start at 2 s plus 960 samples gives 2.02 s.
        GstClockTime next = m_firstTime == GST_CLOCK_TIME_NONE
                                ? GST_CLOCK_TIME_NONE
                                : m_firstTime + gst_util_uint64_scale(m_samples, GST_SECOND, 48000);
        // The first buffer, or a device that stalled: the count starts again from the clock.
        const bool afterPriming = std::exchange(m_primed, false);
        // With next at 2.02 s, a clock at 2.22 s still continues the count and anything later
        // restarts it. Without a clock the count goes on, or the buffer stays unstamped if there
        // was no start yet.
        if (now != GST_CLOCK_TIME_NONE && (next == GST_CLOCK_TIME_NONE || (!afterPriming && now > next + resyncAfter))) {
            m_firstTime = now;
            m_samples = 0;
            next = now;
        }
        GST_BUFFER_PTS(buffer) = next;
        m_samples += frames;
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(frames, GST_SECOND, 48000);
    }
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    auto *out = reinterpret_cast<std::int16_t *>(map.data);
    // For mono, channels - 1 is 0, so the sample is averaged with itself and is unchanged; for
    // stereo it picks the right channel. Adding as int avoids 16-bit overflow: 32767 + 32767 is
    // 65534, halved to 32767.
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = std::int16_t((int(samples[i * channels]) + int(samples[i * channels + (channels - 1)])) / 2);
    gst_buffer_unmap(buffer, &map);
    // The appsrc takes ownership of the buffer, so it must not be unreferenced or touched after
    // this call.
    gst_app_src_push_buffer(GST_APP_SRC(m_source), buffer);
}

} // namespace veltrana::rtc
