#include "VeltranaPhone/rtc/GstRuntime.h"
#include "VeltranaPhone/rtc/SrtpReplayWindow.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace veltrana::rtc {
namespace {

constexpr guint32 ssrc = 0x5EED0001;
// A 128-bit key and 112-bit salt, as DTLS would hand them over.
constexpr const char *masterKey = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D";

using Packet = std::vector<guint8>;

std::vector<GstBuffer *> pullAll(GstElement *pipeline)
{
    std::vector<GstBuffer *> buffers;
    GstElement *out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    while (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 5 * GST_SECOND)) {
        buffers.push_back(gst_buffer_ref(gst_sample_get_buffer(sample)));
        gst_sample_unref(sample);
    }
    gst_object_unref(out);
    return buffers;
}

// Hands the buffers (owned) to the pipeline's source, then ends the stream.
void pushAll(GstElement *pipeline, const std::vector<GstBuffer *> &buffers)
{
    GstElement *in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    for (GstBuffer *buffer : buffers)
        gst_app_src_push_buffer(GST_APP_SRC(in), buffer);
    gst_app_src_end_of_stream(GST_APP_SRC(in));
    gst_object_unref(in);
}

// The server's side: `count` video packets in sequence from 0, protected with the session's key.
std::vector<Packet> protectedStream(int count)
{
    const std::string description = std::string("appsrc name=in format=time caps=\"application/x-rtp,media=video,"
                                                 "clock-rate=90000,encoding-name=H264,payload=96,ssrc=(uint)")
                                    + std::to_string(ssrc) + "\" ! srtpenc key=" + masterKey
                                    + " ! appsink name=out sync=false";
    GstElement *pipeline = gst_parse_launch(description.c_str(), nullptr);
    if (!pipeline)
        return {};
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::vector<GstBuffer *> plain;
    for (int sequence = 0; sequence < count; ++sequence) {
        GstBuffer *buffer = gst_rtp_buffer_new_allocate(200, 0, 0);
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp);
        gst_rtp_buffer_set_ssrc(&rtp, ssrc);
        gst_rtp_buffer_set_payload_type(&rtp, 96);
        gst_rtp_buffer_set_seq(&rtp, guint16(sequence));
        gst_rtp_buffer_set_timestamp(&rtp, guint32(sequence / 40 * 1500));
        std::memset(gst_rtp_buffer_get_payload(&rtp), sequence & 0xFF, gst_rtp_buffer_get_payload_len(&rtp));
        gst_rtp_buffer_unmap(&rtp);
        plain.push_back(buffer);
    }
    pushAll(pipeline, plain);
    std::vector<Packet> packets;
    for (GstBuffer *buffer : pullAll(pipeline)) {
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            packets.emplace_back(map.data, map.data + map.size);
            gst_buffer_unmap(buffer, &map);
        }
        gst_buffer_unref(buffer);
    }
    stopPipelineBounded(pipeline);
    return packets;
}

// The client's side: the protected packets in the order the path delivered them, through an SRTP
// decoder made as webrtcbin makes it and handed to `configure` before its first packet. Gives the
// sequence numbers of the packets it let through, in order.
std::vector<int> unprotect(const std::vector<Packet> &stream, const std::vector<int> &delivery, void (*configure)(GstElement *))
{
    const std::string description = std::string("appsrc name=in format=time caps=\"application/x-srtp,ssrc=(uint)")
                                    + std::to_string(ssrc) + ",srtp-key=(buffer)" + masterKey
                                    + ",srtp-cipher=aes-128-icm,srtp-auth=hmac-sha1-80,srtcp-cipher=aes-128-icm,"
                                      "srtcp-auth=hmac-sha1-80\" ! srtpdec name=decoder ! appsink name=out sync=false";
    GstElement *pipeline = gst_parse_launch(description.c_str(), nullptr);
    if (!pipeline)
        return {};
    GstElement *decoder = gst_bin_get_by_name(GST_BIN(pipeline), "decoder");
    configure(decoder);
    gst_object_unref(decoder);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::vector<GstBuffer *> arriving;
    for (const int index : delivery)
        arriving.push_back(gst_buffer_new_memdup(stream.at(std::size_t(index)).data(), stream.at(std::size_t(index)).size()));
    pushAll(pipeline, arriving);
    std::vector<int> passed;
    for (GstBuffer *buffer : pullAll(pipeline)) {
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        if (gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
            passed.push_back(gst_rtp_buffer_get_seq(&rtp));
            gst_rtp_buffer_unmap(&rtp);
        }
        gst_buffer_unref(buffer);
    }
    stopPipelineBounded(pipeline);
    return passed;
}

// A path that holds packet 0 back while a thousand later ones pass (a key frame's burst reordered,
// a retransmission that comes after the rest of its frame), then replays one packet it carried
// and repeats the late one.
struct Delivery
{
    std::vector<int> order;
    std::vector<int> expected;
};

Delivery lateAndReplayed()
{
    constexpr int late = 1000;
    Delivery delivery;
    for (int sequence = 1; sequence <= late; ++sequence) {
        delivery.order.push_back(sequence);
        delivery.expected.push_back(sequence);
    }
    delivery.order.push_back(0);
    delivery.expected.push_back(0);
    delivery.order.push_back(500); // seen before, well inside the window
    delivery.order.push_back(late); // the newest again
    delivery.order.push_back(0); // the late one again
    delivery.order.push_back(late + 1);
    delivery.expected.push_back(late + 1);
    return delivery;
}

class SrtpReplayWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureGstInitialised();
        requireGstElements({"srtpenc", "srtpdec", "appsrc", "appsink"});
        m_stream = protectedStream(1002);
        ASSERT_EQ(m_stream.size(), 1002u) << "srtpenc protected too few packets";
    }

    std::vector<Packet> m_stream;
};

TEST_F(SrtpReplayWindow, TakesAPacketAThousandLateAndStillRefusesReplays)
{
    const Delivery delivery = lateAndReplayed();
    EXPECT_EQ(unprotect(m_stream, delivery.order, widenSrtpReplayWindow), delivery.expected);
}

// The same path through the decoder's own window: the late packet is refused as a replay, which
// is why the client widens it (and shows the reordering above really reaches past the default).
TEST_F(SrtpReplayWindow, TheDefaultWindowRefusesThePacketThatCameLate)
{
    const Delivery delivery = lateAndReplayed();
    const std::vector<int> passed = unprotect(m_stream, delivery.order, [](GstElement *) {});
    EXPECT_EQ(std::count(passed.begin(), passed.end(), 0), 0) << "a packet 1000 behind passed the default window";
    EXPECT_EQ(passed.size(), delivery.expected.size() - 1);
}

} // namespace
} // namespace veltrana::rtc
