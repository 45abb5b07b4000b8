/*
 * Checks how many channels are played out for a negotiated stream, and that surround sound passing
 * through the receive branch comes out on the right channels. For the second check, libavcodec
 * encodes a 440 Hz tone on chosen positions, and the resulting identification header supplies the
 * caps for a pipeline that payloads the packets as RTP. The remote track is attached behind the
 * payloader and fills a playout buffer. Once the pipeline has reached end of stream and been torn
 * down, the test reads that buffer and counts loud samples per position.
 */
#include "VeltranaPhone/rtc/GstRemoteTracks.h"
#include "VeltranaPhone/rtc/OpusPlayoutLayout.h"

#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

using namespace veltrana::rtc;

TEST(OpusPlayoutChannels, followTheNegotiatedEncoding)
{
    struct Case
    {
        const char *caps;
        // 0 stands for a stream that is not Opus, while Opus with a missing or unusable channel
        // count still expects 2. Trailing characters make a count unusable, so "6x" is not read as
        // 6.
        int channels;
    };
    const Case cases[] = {
        {"application/x-rtp,media=audio,encoding-name=OPUS,encoding-params=(string)2", 2},
        {"application/x-rtp,media=audio,encoding-name=opus", 2},
        {"application/x-rtp,media=audio,encoding-name=MULTIOPUS,encoding-params=(string)6", 6},
        {"application/x-rtp,media=audio,encoding-name=multiopus,encoding-params=(string)8", 8},
        // Layouts the device has no order for are folded down to stereo.
        {"application/x-rtp,media=audio,encoding-name=MULTIOPUS,encoding-params=(string)4", 2},
        {"application/x-rtp,media=audio,encoding-name=MULTIOPUS,encoding-params=(string)6x", 2},
        {"application/x-rtp,media=audio,encoding-name=MULTIOPUS", 2},
        {"application/x-rtp,media=audio,encoding-name=PCMU", 0},
        {"application/x-rtp,media=audio", 0},
    };
    ensureGstInitialised();
    for (const Case &c : cases) {
        GstCaps *caps = gst_caps_from_string(c.caps);
        ASSERT_NE(caps, nullptr) << c.caps;
        EXPECT_EQ(opusPlayoutChannels(gst_caps_get_structure(caps, 0)), c.channels) << c.caps;
        // The structure passed above belongs to the caps, so they are released only after the
        // comparison.
        gst_caps_unref(caps);
    }
    EXPECT_EQ(opusPlayoutChannels(nullptr), 0);
}

namespace {

struct SurroundCase
{
    int channels;
    // Must describe exactly as many channels as the count above, because the samples are
    // interleaved by that count.
    std::uint64_t ffmpegLayout;
    // Per position in the order FL FR FC LFE BL BR (SL SR), shared by FFmpeg and our buffer.
    std::vector<bool> toned;
};

// Both members stay empty if the encoder is missing or does not open; the caller checks for that
// before using them.
struct OpusStream
{
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<std::uint8_t> head; // the identification header with the stream layout
};

// One second of tones on the chosen positions, as a game server's multi-stream libopus encodes it.
OpusStream encodeSurround(const SurroundCase &c)
{
    OpusStream stream;
    const AVCodec *codec = avcodec_find_encoder_by_name("libopus");
    if (!codec)
        return stream;
    AVCodecContext *context = avcodec_alloc_context3(codec);
    context->sample_rate = 48000;
    context->sample_fmt = AV_SAMPLE_FMT_S16;
    context->bit_rate = 64000 * c.channels;
    av_channel_layout_from_mask(&context->ch_layout, c.ffmpegLayout);
    if (avcodec_open2(context, codec, nullptr) == 0) {
        // The encoder writes its header into extradata while opening, so it can't be copied
        // earlier.
        stream.head.assign(context->extradata, context->extradata + context->extradata_size);
        AVFrame *frame = av_frame_alloc();
        AVPacket *packet = av_packet_alloc();
        auto drain = [&] {
            while (avcodec_receive_packet(context, packet) == 0) {
                stream.packets.emplace_back(packet->data, packet->data + packet->size);
                av_packet_unref(packet);
            }
        };
        // The test later stamps packets 20 ms apart, which is 960 samples at 48 kHz, and 50 * 960
        // = 48000 samples make the one second.
        for (int n = 0; n < 50; ++n) {
            frame->nb_samples = context->frame_size;
            frame->format = context->sample_fmt;
            av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
            // The allocation is sized from the sample count, format and layout, and the unref at
            // the end of each round clears them, so they are set again every time.
            av_frame_get_buffer(frame, 0);
            auto *samples = reinterpret_cast<std::int16_t *>(frame->data[0]);
            for (int i = 0; i < frame->nb_samples; ++i) {
                // Time runs on across frames to keep the sine continuous: with 960 samples, frame
                // 1 starts at 960 / 48000 = 0.02 s.
                const double t = double(n * frame->nb_samples + i) / 48000.0;
                for (int ch = 0; ch < c.channels; ++ch)
                    samples[i * c.channels + ch] = c.toned[std::size_t(ch)] ? std::int16_t(8000 * std::sin(2 * M_PI * 440 * t)) : 0;
            }
            frame->pts = n * frame->nb_samples;
            avcodec_send_frame(context, frame);
            drain();
            av_frame_unref(frame);
        }
        // A null frame starts the flush, so the last drain also collects packets the encoder was
        // still holding.
        avcodec_send_frame(context, nullptr);
        drain();
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
    avcodec_free_context(&context);
    return stream;
}

// Caps of the encoded stream, from its identification header: "OpusHead", version, channels,
// pre-skip, rate, gain, mapping family, stream count, coupled count, channel mapping.
std::string opusCaps(const std::vector<std::uint8_t> &head)
{
    const int channels = head[9];
    std::string mapping;
    for (int i = 0; i < channels; ++i)
        mapping += (i ? "," : "") + std::to_string(head[21 + std::size_t(i)]);
    return "audio/x-opus,rate=48000,channels=" + std::to_string(channels) + ",channel-mapping-family=1,stream-count="
           + std::to_string(head[19]) + ",coupled-count=" + std::to_string(head[20]) + ",channel-mapping=(int)<" + mapping
           + ">";
}

} // namespace

// The receive branch over real multi-stream Opus: each tone must come out of the playout buffer
// on exactly its own position, so the stream's channel order is honoured end to end.
TEST(SurroundPlayout, decodesEachPositionIntoTheBuffersChannelOrder)
{
    ensureGstInitialised();
    // Opus orders six channels FL FC FR BL BR LFE. Left that way, the tones would land on
    // positions 1, 3 and 4 instead of 2, 4 and 5. With eight channels the sides sound and the
    // backs are silent, so swapping those pairs shows too.
    const SurroundCase cases[] = {
        {6, AV_CH_LAYOUT_5POINT1_BACK, {false, false, true, false, true, true}},
        {8, AV_CH_LAYOUT_7POINT1, {false, false, true, false, false, false, true, true}},
    };
    for (const SurroundCase &c : cases) {
        SCOPED_TRACE(c.channels);
        const OpusStream stream = encodeSurround(c);
        // Six channels need 27 bytes, since opusCaps reads the mapping from byte 21 through byte
        // 26 without checking the size.
        ASSERT_GE(stream.head.size(), 21u + std::size_t(c.channels)) << "no multi-stream Opus encoder";
        ASSERT_FALSE(stream.packets.empty());
        const std::string description = "appsrc name=src format=time caps=\"" + opusCaps(stream.head)
                                        + "\" ! rtpopuspay ! capsfilter name=rtp";
        GstElement *pipeline = gst_parse_launch(description.c_str(), nullptr);
        ASSERT_NE(pipeline, nullptr);
        auto buffer = std::make_shared<AudioPlayoutBuffer>(c.channels, 48000, 2000);
        GstRemoteAudioTrack track("audio0", buffer);
        GstElement *rtp = gst_bin_get_by_name(GST_BIN(pipeline), "rtp");
        GstPad *pad = gst_element_get_static_pad(rtp, "src");
        // Attached before the pipeline plays, since data reaching an unlinked pad would stop the
        // stream with an error.
        track.attach(GST_BIN(pipeline), pad);
        gst_object_unref(pad);
        gst_object_unref(rtp);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstElement *source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        for (std::size_t n = 0; n < stream.packets.size(); ++n) {
            const auto &bytes = stream.packets[n];
            GstBuffer *packet = gst_buffer_new_memdup(bytes.data(), bytes.size());
            GST_BUFFER_PTS(packet) = n * 20 * GST_MSECOND;
            GST_BUFFER_DURATION(packet) = 20 * GST_MSECOND;
            // The push takes ownership of the packet, so it is not unreferenced here.
            gst_app_src_push_buffer(GST_APP_SRC(source), packet);
        }
        gst_app_src_end_of_stream(GST_APP_SRC(source));
        gst_object_unref(source);
        GstBus *bus = gst_element_get_bus(pipeline);
        // A timeout returns null, which counts as not finished, just like an error.
        GstMessage *end = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        const bool finished = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
        if (end)
            gst_message_unref(end);
        gst_object_unref(bus);
        // Teardown comes before the assertion so that a failed run releases the pipeline too; the
        // samples survive in the buffer, which the test also owns.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        ASSERT_TRUE(finished) << "the branch did not play to the end";

        const std::size_t frames = buffer->bufferedFrames();
        ASSERT_GT(frames, 24000u);
        const auto width = std::size_t(c.channels);
        std::vector<std::int16_t> out(frames * width);
        ASSERT_EQ(buffer->getPlayoutData(out.data(), frames, c.channels, 48000), frames);
        std::vector<std::size_t> loud(width);
        // A sine of amplitude 8000 exceeds 1000 about 92% of the time, while small coding residue
        // stays below. For 48000 frames, a toned position needs over 12000 loud samples and a
        // silent one fewer than 480.
        for (std::size_t f = 0; f < frames; ++f)
            for (std::size_t ch = 0; ch < width; ++ch)
                loud[ch] += std::abs(out[f * width + ch]) > 1000;
        for (std::size_t ch = 0; ch < width; ++ch) {
            if (c.toned[ch])
                EXPECT_GT(loud[ch], frames / 4) << "position " << ch;
            else
                EXPECT_LT(loud[ch], frames / 100) << "position " << ch;
        }
    }
}
