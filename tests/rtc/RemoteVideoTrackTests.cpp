/*
 * Checks that each H.265 access unit reaches the decoder with the RTP timestamp it was sent with,
 * however its packets were timed. The test encodes a handful of frames once into RTP packets, then
 * replays copies of them through a new appsrc pipeline and GstRemoteVideoTrack for each PTS
 * pattern. A recording decoder at the end of the branch stores the timestamp of every unit under a
 * lock, and the test waits on it before comparing the units with the sent timestamps in order.
 */
#include "VeltranaPhone/rtc/GstRemoteTracks.h"
#include "VeltranaPhone/rtc/GstRuntime.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace veltrana::rtc {
namespace {

// Records what reaches our decoder behind the receive branch.
class RecordingDecoder : public VideoDecoder
{
public:
    struct Unit
    {
        std::uint32_t rtpTimestamp;
        bool known;
    };
    // Decoded pictures play no part here, so the callback is dropped and no frame is ever
    // delivered.
    void setFrameCallback(FrameCallback) override {}
    DecodeResult decode(const EncodedVideoFrame &frame) override
    {
        // Units may arrive on a different thread from the one blocked in waitFor, so the list
        // changes only under the lock, and each addition wakes the waiter to count again.
        std::lock_guard lock(m_lock);
        m_units.push_back({frame.rtpTimestamp, frame.rtpTimestampKnown});
        m_changed.notify_all();
        return DecodeResult::ok;
    }
    // Gives up after five seconds and returns what has come so far, so the result can be shorter
    // than `count`, or longer if more units arrived. The caller has to check the size before
    // indexing. It returns a copy, which later decodes cannot change.
    std::vector<Unit> waitFor(std::size_t count)
    {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_units.size() >= count; });
        return m_units;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Unit> m_units;
};

// Holds one plain reference to its buffer with no destructor to release it: whoever receives the
// list from encodeFrames has to unref every buffer.
struct Packet
{
    GstBuffer *buffer;
    std::uint32_t rtpTimestamp;
};

// A few small H.265 frames, packetized as a sender would, several packets to a frame.
std::vector<Packet> encodeFrames(int frames)
{
    // The small MTU splits a frame over several packets, which the per-packet timing case depends
    // on. With sync=false the sink hands packets over as fast as they are encoded instead of at 30
    // frames a second.
    const std::string description = "videotestsrc num-buffers=" + std::to_string(frames)
                                    + " ! video/x-raw,width=160,height=96,framerate=30/1 ! x265enc tune=zerolatency "
                                      "speed-preset=ultrafast key-int-max=30 ! h265parse ! rtph265pay mtu=300 "
                                      "config-interval=-1 pt=97 ! appsink name=out sync=false";
    GstElement *pipeline = gst_parse_launch(description.c_str(), nullptr);
    if (!pipeline)
        return {};
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::vector<Packet> packets;
    for (int pulled = 0; pulled < 10000; ++pulled) {
        // A null sample ends the loop, either at the end of the stream or after five seconds
        // without a packet.
        GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
        if (!sample)
            break;
        // The deep copy gives the packet its own memory, so it outlives both the sample and the
        // pipeline it came from.
        GstBuffer *buffer = gst_buffer_copy_deep(gst_sample_get_buffer(sample));
        gst_sample_unref(sample);
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
            gst_buffer_unref(buffer);
            continue;
        }
        packets.push_back({buffer, gst_rtp_buffer_get_timestamp(&rtp)});
        gst_rtp_buffer_unmap(&rtp);
    }
    gst_object_unref(sink);
    stopPipelineBounded(pipeline); // drops our reference
    return packets;
}

// The receive branch finds each access unit's RTP timestamp again behind the depayloader and
// parser, by the PTS the jitter buffer gave its packets. The jitter buffer repeats a PTS when
// packets come late (it never goes back), may give none, and may give the packets of one frame
// different ones; whatever it gives, every unit leaves with its own timestamp.
TEST(RemoteVideoTrack, UnitsCarryTheirOwnRtpTimestampWhateverTheJitterBufferTimed)
{
    ensureGstInitialised();
    requireGstElements({"x265enc", "rtph265pay", "rtph265depay", "h265parse", "appsrc", "appsink"});
    constexpr int frames = 8;
    const std::vector<Packet> packets = encodeFrames(frames);
    std::vector<std::uint32_t> sent;
    // Packets of one frame share a timestamp and sit next to each other, so keeping only the
    // changes leaves one entry per frame, in sending order.
    for (const Packet &packet : packets)
        if (sent.empty() || sent.back() != packet.rtpTimestamp)
            sent.push_back(packet.rtpTimestamp);
    ASSERT_EQ(sent.size(), std::size_t(frames));
    ASSERT_GT(packets.size(), sent.size()) << "frames of one packet show nothing here";

    enum class Timing { regular, repeatedAcrossFrames, none, perPacket };
    const std::pair<Timing, const char *> timings[] = {
        {Timing::regular, "regular"},
        {Timing::repeatedAcrossFrames, "a late frame repeats the PTS before it"},
        {Timing::none, "no PTS"},
        {Timing::perPacket, "every packet its own PTS"},
    };
    for (const auto &[timing, name] : timings) {
        SCOPED_TRACE(name);
        auto decoder = std::make_unique<RecordingDecoder>();
        // The track takes ownership of the decoder, so this pointer is kept for reading the
        // results and is valid only while the track in the block below lives.
        RecordingDecoder *recorded = decoder.get();
        GstElement *pipeline = gst_pipeline_new(nullptr);
        GstElement *source = makeElement("appsrc");
        GstCaps *caps = gst_caps_from_string(
            "application/x-rtp,media=video,encoding-name=H265,payload=97,clock-rate=90000");
        g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
        gst_caps_unref(caps);
        gst_bin_add(GST_BIN(pipeline), source);
        GstPad *pad = gst_element_get_static_pad(source, "src");
        {
            GstRemoteVideoTrack track("video", {"H265", {}}, std::move(decoder));
            track.attach(GST_BIN(pipeline), pad);
            gst_element_set_state(pipeline, GST_STATE_PLAYING);
            std::size_t frame = 0;
            for (std::size_t i = 0; i < packets.size(); ++i) {
                if (i > 0 && packets[i].rtpTimestamp != packets[i - 1].rtpTimestamp)
                    ++frame;
                // Each timing case sets its own times on a fresh copy, leaving the original
                // packets as they were for the next case. The push below takes ownership of the
                // copy.
                GstBuffer *buffer = gst_buffer_copy(packets[i].buffer);
                // As the jitter buffer hands packets on: a PTS, and no DTS.
                GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
                const GstClockTime framePts = GST_MSECOND * 33 * frame;
                switch (timing) {
                case Timing::regular:
                    GST_BUFFER_PTS(buffer) = framePts;
                    break;
                case Timing::repeatedAcrossFrames:
                    // Frames 2 and 3 came late: they get frame 1's PTS.
                    GST_BUFFER_PTS(buffer) = GST_MSECOND * 33 * (frame >= 1 && frame <= 3 ? 1 : frame);
                    break;
                case Timing::none:
                    GST_BUFFER_PTS(buffer) = GST_CLOCK_TIME_NONE;
                    break;
                case Timing::perPacket:
                    // `i` counts over all frames, so no two packets share a PTS: packet 10, if it
                    // belongs to frame 2, gets 66 ms plus 10 µs.
                    GST_BUFFER_PTS(buffer) = framePts + i * GST_USECOND;
                    break;
                }
                EXPECT_EQ(gst_app_src_push_buffer(GST_APP_SRC(source), buffer), GST_FLOW_OK);
            }
            // Ending the stream lets an element that waits for the next frame's start release the
            // last unit.
            gst_app_src_end_of_stream(GST_APP_SRC(source));
            const std::vector<RecordingDecoder::Unit> units = recorded->waitFor(sent.size());
            // A wrong count must not leave the block early, because the pipeline still has to be
            // stopped before the track goes; the loop's bound keeps the indexes valid when units
            // are absent.
            EXPECT_EQ(units.size(), sent.size());
            for (std::size_t i = 0; i < std::min(units.size(), sent.size()); ++i) {
                EXPECT_TRUE(units[i].known) << i;
                EXPECT_EQ(units[i].rtpTimestamp, sent[i]) << i;
            }
            stopPipelineBounded(pipeline); // drops our reference; before the track it calls into
        }
        gst_object_unref(pad);
    }
    for (const Packet &packet : packets)
        gst_buffer_unref(packet.buffer);
}

} // namespace
} // namespace veltrana::rtc
