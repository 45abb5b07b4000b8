#pragma once
// A short moving picture encoded with Debian's encoders, so every run decodes the same units.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace veltrana::bench {

enum class BenchCodec { h264, h265, av1 };

using EncodedUnit = std::vector<std::uint8_t>;

inline const char *codecName(BenchCodec codec)
{
    switch (codec) {
    case BenchCodec::h264: return "H264";
    case BenchCodec::h265: return "H265";
    case BenchCodec::av1: return "AV1";
    }
    return "";
}

// What a test stream's pictures hold beyond the default gradients.
struct TestStreamShape
{
    // AV1 only: 2^n tile columns, from libaom's real-time mode as a game server's encoder; -1
    // leaves the encoder its own choice.
    int tileColumnsLog2 = -1;
    // A checker board with fixed grain that scrolls about 4 pixels a frame: detail an encoder
    // cannot wish away, as in a game, where the gradients cost a decoder next to nothing.
    bool detailed = false;
};

// `frames` units at 60 fps, one key frame first (and every `gop` frames), no B-frames, near
// `bitsPerSecond`.
inline std::vector<EncodedUnit> encodeTestStream(BenchCodec codec, int width, int height, int frames, int gop,
                                                 std::int64_t bitsPerSecond, TestStreamShape shape = {})
{
    const AVCodec *encoder = nullptr;
    if (codec == BenchCodec::h264)
        encoder = avcodec_find_encoder_by_name("libx264");
    else if (codec == BenchCodec::h265)
        encoder = avcodec_find_encoder_by_name("libx265");
    else if (shape.tileColumnsLog2 >= 0 || !(encoder = avcodec_find_encoder_by_name("libsvtav1")))
        encoder = avcodec_find_encoder_by_name("libaom-av1");
    if (!encoder)
        return {};
    AVCodecContext *ctx = avcodec_alloc_context3(encoder);
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = {1, 60};
    ctx->framerate = {60, 1};
    ctx->gop_size = gop;
    ctx->max_b_frames = 0;
    ctx->bit_rate = bitsPerSecond;
    const std::string name = encoder->name;
    if (codec == BenchCodec::h264) {
        av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    } else if (codec == BenchCodec::h265) {
        av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
        av_opt_set(ctx->priv_data, "x265-params", "bframes=0:log-level=error", 0);
    } else if (name == "libsvtav1") {
        av_opt_set(ctx->priv_data, "preset", "12", 0);
    } else {
        av_opt_set(ctx->priv_data, "usage", "realtime", 0);
        av_opt_set_int(ctx->priv_data, "cpu-used", 8, 0); // libaom's fastest real-time setting
        av_opt_set_int(ctx->priv_data, "lag-in-frames", 0, 0);
        if (shape.tileColumnsLog2 >= 0) {
            av_opt_set_int(ctx->priv_data, "tile-columns", shape.tileColumnsLog2, 0);
            av_opt_set_int(ctx->priv_data, "row-mt", 1, 0);
            ctx->thread_count = 4;
        }
    }
    std::vector<EncodedUnit> units;
    if (avcodec_open2(ctx, encoder, nullptr) == 0) {
        AVFrame *frame = av_frame_alloc();
        frame->format = ctx->pix_fmt;
        frame->width = width;
        frame->height = height;
        av_frame_get_buffer(frame, 0);
        AVPacket *packet = av_packet_alloc();
        for (int i = 0; i <= frames; ++i) {
            if (i < frames) {
                av_frame_make_writable(frame);
                for (int plane = 0; plane < 3; ++plane) {
                    const int w = plane ? width / 2 : width, h = plane ? height / 2 : height;
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            std::uint8_t value = std::uint8_t(plane ? 128 + ((x + i) & 15) : (x * 2 + y + i * 6) & 0xFF);
                            if (shape.detailed && plane == 0) {
                                const int u = x + i * 4;
                                const auto grain = std::uint32_t(std::uint32_t(u & 63) * 2654435761u
                                                                 ^ std::uint32_t(y) * 2246822519u) >> 28;
                                value = std::uint8_t(56 + (((u >> 5) + (y >> 5)) & 1) * 48 + ((u + y) & 7) * 4
                                                     + ((u ^ y) & 16) + grain);
                            }
                            frame->data[plane][y * frame->linesize[plane] + x] = value;
                        }
                }
                frame->pts = i;
            }
            avcodec_send_frame(ctx, i < frames ? frame : nullptr);
            while (avcodec_receive_packet(ctx, packet) == 0) {
                units.emplace_back(packet->data, packet->data + packet->size);
                av_packet_unref(packet);
            }
        }
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
    avcodec_free_context(&ctx);
    return units;
}

// AV1 at 1080p60 as a game server sends it (libaom's real-time mode, detailed moving picture,
// about 20 Mbit/s), one key frame first, 2^tileColumnsLog2 tile columns: the stream the AV1
// real-time benchmarks decode, in one place so that they decode the same one. Encoded once per
// run (it takes the encoder a while); empty when it cannot be.
inline constexpr int av1RealTimeFrames = 240;

inline const std::vector<EncodedUnit> &av1RealTimeStream(int tileColumnsLog2)
{
    static std::map<int, std::vector<EncodedUnit>> streams;
    auto &units = streams[tileColumnsLog2];
    if (units.empty())
        units = encodeTestStream(BenchCodec::av1, 1920, 1080, av1RealTimeFrames, 100000, 20'000'000,
                                 {tileColumnsLog2, true});
    return units;
}

} // namespace veltrana::bench
