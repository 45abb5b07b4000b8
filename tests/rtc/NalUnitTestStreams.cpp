/*
 * Produces real encoded video and its RTP packets by running two GStreamer pipelines one after the
 * other, and splits and rebuilds Annex-B units. The access units pulled from the encoder are kept
 * and then pushed, with made-up 30 fps timestamps, through a payloader, so units and packets in
 * one result describe the same video. The two byte helpers let a caller bring units to one form,
 * whatever start codes they came with.
 */
#include "tests/rtc/NalUnitTestStreams.h"

#include "VeltranaPhone/rtc/GstRuntime.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtpbuffer.h>

namespace veltrana::rtc::testing {

NalTestStream encodeAndPacketize(const std::string &encode, int frames, const std::string &caps, const std::string &payload)
{
    NalTestStream stream;
    GstElement *encoder = gst_parse_launch(encode.c_str(), nullptr);
    // Without an encoder pipeline the caller gets a stream with no units and no packets.
    if (!encoder)
        return stream;
    GstElement *out = gst_bin_get_by_name(GST_BIN(encoder), "out");
    gst_element_set_state(encoder, GST_STATE_PLAYING);
    // A null sample ends the loop: either the stream has ended or nothing came for 5 s. The wait
    // starts anew for each sample.
    while (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 5 * GST_SECOND)) {
        GstMapInfo map;
        if (gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ)) {
            stream.units.emplace_back(map.data, map.data + map.size);
            gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
        }
        gst_sample_unref(sample);
        if (stream.units.size() >= std::size_t(frames))
            break;
    }
    gst_object_unref(out);
    stopPipelineBounded(encoder);

    // format=time makes appsrc treat the buffer timestamps below as times, and sync=false lets the
    // sink hand over packets without waiting for the clock.
    const std::string description =
        "appsrc name=in format=time caps=" + caps + " ! " + payload + " ! appsink name=out sync=false";
    GstElement *payloader = gst_parse_launch(description.c_str(), nullptr);
    GstElement *in = gst_bin_get_by_name(GST_BIN(payloader), "in");
    out = gst_bin_get_by_name(GST_BIN(payloader), "out");
    gst_element_set_state(payloader, GST_STATE_PLAYING);
    for (std::size_t i = 0; i < stream.units.size(); ++i) {
        GstBuffer *buffer = gst_buffer_new_memdup(stream.units[i].data(), stream.units[i].size());
        // Multiplying before dividing keeps rounding from adding up: frame 1 gets 33,333,333 ns
        // and frame 3 exactly 100,000,000 ns.
        GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer) = i * GST_SECOND / 30;
        // The push takes over the buffer's reference, so it is not released here.
        gst_app_src_push_buffer(GST_APP_SRC(in), buffer);
    }
    // End of stream lets the loop below finish once the payloader has drained, instead of running
    // into the 5 s wait.
    gst_app_src_end_of_stream(GST_APP_SRC(in));
    while (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 5 * GST_SECOND)) {
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        if (gst_rtp_buffer_map(gst_sample_get_buffer(sample), GST_MAP_READ, &rtp)) {
            const auto *bytes = static_cast<const std::uint8_t *>(gst_rtp_buffer_get_payload(&rtp));
            // The payload is copied because its pointer holds only while the buffer is mapped.
            stream.packets.push_back({Bytes(bytes, bytes + gst_rtp_buffer_get_payload_len(&rtp)),
                                      gst_rtp_buffer_get_seq(&rtp), gst_rtp_buffer_get_timestamp(&rtp),
                                      bool(gst_rtp_buffer_get_marker(&rtp))});
            gst_rtp_buffer_unmap(&rtp);
        }
        gst_sample_unref(sample);
    }
    gst_object_unref(in);
    gst_object_unref(out);
    stopPipelineBounded(payloader);
    return stream;
}

std::vector<Bytes> nalUnitsOf(const Bytes &unit, const std::function<bool(const Bytes &)> &leaveOut)
{
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 2 < unit.size(); ++i)
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    std::vector<Bytes> nals;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        // The next start code's three bytes are cut off here, a fourth below. In 00 00 00 01 67 00
        // 00 00 01 68 the starts are 4 and 9: the first end is 6, trimmed to 5, which leaves just
        // 67.
        std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : unit.size();
        while (end > starts[k] && unit[end - 1] == 0)
            --end; // the zero of a 4-byte start code, or trailing zeros
        Bytes nal(unit.begin() + long(starts[k]), unit.begin() + long(end));
        // Empty units are dropped first, so leaveOut may read the header byte unchecked.
        if (!nal.empty() && !leaveOut(nal))
            nals.push_back(std::move(nal));
    }
    return nals;
}

Bytes annexB(const std::vector<Bytes> &nals)
{
    Bytes out;
    for (const Bytes &n : nals) {
        // Units that came with 3-byte start codes grow by a byte here, so a result need not equal
        // the encoder's own bytes.
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

} // namespace veltrana::rtc::testing
