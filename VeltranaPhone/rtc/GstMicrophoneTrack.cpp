#include "VeltranaPhone/rtc/GstMicrophoneTrack.h"

#include "VeltranaPhone/rtc/RtcError.h"

#include <gst/app/gstappsrc.h>
#include <gst/webrtc/webrtc.h>

#include <vector>

namespace veltrana::rtc {

GstMicrophoneTrack::GstMicrophoneTrack(GstElement *pipeline, std::string id) : m_id(std::move(id))
{
    GError *error = nullptr;
    m_bin = gst_parse_bin_from_description(
        "appsrc name=microphone is-live=true format=time do-timestamp=true max-bytes=96000 block=false "
        "caps=audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved ! audioconvert ! audioresample "
        "! opusenc frame-size=10 ! rtpopuspay pt=111",
        TRUE, &error);
    if (!m_bin) {
        std::string message = error ? error->message : "microphone branch";
        g_clear_error(&error);
        throw RtcError(RtcError::Kind::pipelineUnavailable, message);
    }
    m_source = gst_bin_get_by_name(GST_BIN(m_bin), "microphone");
    gst_bin_add(GST_BIN(pipeline), m_bin);
}

void GstMicrophoneTrack::link(GstElement *webrtc, int mline)
{
    if (m_linked)
        return;
    const std::string name = mline < 0 ? std::string("sink_%u") : "sink_" + std::to_string(mline);
    GstPad *in = gst_element_request_pad_simple(webrtc, name.c_str());
    GstPad *out = gst_element_get_static_pad(m_bin, "src");
    // The stream the answer names for the track ("a=msid"); the track is the transceiver's.
    if (in && g_object_class_find_property(G_OBJECT_GET_CLASS(in), "msid"))
        g_object_set(in, "msid", m_id.c_str(), nullptr);
    m_linked = in && gst_pad_link(out, in) == GST_PAD_LINK_OK;
    gst_object_unref(out);
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    if (in)
        g_object_get(in, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
        gst_object_unref(transceiver);
    }
    if (in)
        gst_object_unref(in);
    gst_element_sync_state_with_parent(m_bin);
    if (m_linked && mline < 0) {
        // webrtcbin pairs a sender with the offer by the caps it has seen: let one buffer of
        // silence carry them there before the answer is made.
        const std::vector<std::int16_t> silence(480, 0);
        push(silence.data(), silence.size(), 1, 48000);
        GstPad *pad = gst_element_get_static_pad(m_bin, "src");
        for (int i = 0; i < 50 && !gst_pad_has_current_caps(pad); ++i)
            g_usleep(2000);
        gst_object_unref(pad);
    }
    if (!m_linked)
        throw RtcError(RtcError::Kind::operationFailed, "microphone link");
}

GstMicrophoneTrack::~GstMicrophoneTrack()
{
    if (m_source)
        gst_object_unref(m_source);
}

void GstMicrophoneTrack::push(const std::int16_t *samples, std::size_t frames, int channels, int sampleRate)
{
    if (!m_enabled || sampleRate != 48000 || (channels != 1 && channels != 2) || frames == 0)
        return;
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, frames * sizeof(std::int16_t), nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    auto *out = reinterpret_cast<std::int16_t *>(map.data);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = std::int16_t((int(samples[i * channels]) + int(samples[i * channels + (channels - 1)])) / 2);
    gst_buffer_unmap(buffer, &map);
    gst_app_src_push_buffer(GST_APP_SRC(m_source), buffer);
}

} // namespace veltrana::rtc
