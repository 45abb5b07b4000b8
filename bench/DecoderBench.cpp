#include "VeltranaPhone/media/CloudVideoDecoderAV1.h"
#include "VeltranaPhone/media/CloudVideoDecoderH265.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace {

using veltrana::DecodedCodec;
using Unit = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int framesPerStream = 30;

// A short moving picture, encoded once per codec and size with Debian's encoders so every run
// decodes the same units.
std::vector<Unit> encode(DecodedCodec codec, int width, int height)
{
    const AVCodec *encoder = avcodec_find_encoder_by_name(codec == DecodedCodec::h265 ? "libx265" : "libaom-av1");
    if (!encoder)
        return {};
    AVCodecContext *ctx = avcodec_alloc_context3(encoder);
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = {1, 60};
    ctx->framerate = {60, 1};
    ctx->gop_size = framesPerStream;
    ctx->max_b_frames = 0;
    ctx->bit_rate = width * height * 8;
    if (codec == DecodedCodec::h265) {
        av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
        av_opt_set(ctx->priv_data, "x265-params", "bframes=0:log-level=error", 0);
    } else {
        av_opt_set(ctx->priv_data, "usage", "realtime", 0);
        av_opt_set_int(ctx->priv_data, "cpu-used", 10, 0);
        av_opt_set_int(ctx->priv_data, "lag-in-frames", 0, 0);
    }
    std::vector<Unit> units;
    if (avcodec_open2(ctx, encoder, nullptr) == 0) {
        AVFrame *frame = av_frame_alloc();
        frame->format = ctx->pix_fmt;
        frame->width = width;
        frame->height = height;
        av_frame_get_buffer(frame, 0);
        AVPacket *packet = av_packet_alloc();
        for (int i = 0; i <= framesPerStream; ++i) {
            if (i < framesPerStream) {
                av_frame_make_writable(frame);
                for (int plane = 0; plane < 3; ++plane) {
                    const int w = plane ? width / 2 : width, h = plane ? height / 2 : height;
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            frame->data[plane][y * frame->linesize[plane] + x] =
                                std::uint8_t(plane ? 128 + ((x + i) & 15) : (x * 2 + y + i * 6) & 0xFF);
                }
                frame->pts = i;
            }
            avcodec_send_frame(ctx, i < framesPerStream ? frame : nullptr);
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

const std::vector<Unit> &stream(DecodedCodec codec, int height)
{
    static std::map<std::pair<DecodedCodec, int>, std::vector<Unit>> cache;
    auto &units = cache[{codec, height}];
    if (units.empty())
        units = encode(codec, height * 16 / 9, height);
    return units;
}

// libavcodec with the same settings as our session and nothing around it: the baseline.
double directMicrosecondsPerFrame(DecodedCodec codec, const std::vector<Unit> &units, int passes)
{
    const AVCodec *decoder = codec == DecodedCodec::h265 ? avcodec_find_decoder(AV_CODEC_ID_HEVC)
                                                         : avcodec_find_decoder_by_name("libdav1d");
    AVCodecContext *ctx = avcodec_alloc_context3(decoder);
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->thread_count = 1;
    AVDictionary *options = nullptr;
    if (codec == DecodedCodec::av1)
        av_dict_set(&options, "max_frame_delay", "1", 0);
    avcodec_open2(ctx, decoder, &options);
    av_dict_free(&options);
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    const auto start = Clock::now();
    for (int pass = 0; pass < passes; ++pass) {
        for (const Unit &unit : units) {
            av_new_packet(packet, int(unit.size()));
            std::copy(unit.begin(), unit.end(), packet->data);
            avcodec_send_packet(ctx, packet);
            av_packet_unref(packet);
            while (avcodec_receive_frame(ctx, frame) == 0) {
                benchmark::DoNotOptimize(frame->data[0]);
                av_frame_unref(frame);
            }
        }
    }
    const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    return elapsed / double(passes * units.size());
}

// Our decoder over the same units (recovery checks, format tracking, frame hand-over), one unit
// per iteration, and beside it the baseline; "overhead" is the ratio of the two.
void BM_DecodeFrame(benchmark::State &state)
{
    const auto codec = DecodedCodec(state.range(0));
    const int height = int(state.range(1));
    const auto &units = stream(codec, height);
    if (units.empty()) {
        state.SkipWithError("encoder unavailable");
        return;
    }
    std::unique_ptr<veltrana::RecoveringVideoDecoder> decoder;
    if (codec == DecodedCodec::h265)
        decoder = std::make_unique<veltrana::CloudVideoDecoderH265>();
    else
        decoder = std::make_unique<veltrana::CloudVideoDecoderAV1>();
    std::int64_t pictures = 0;
    decoder->setCallback([&](veltrana::DecodedVideoFrame frame) {
        benchmark::DoNotOptimize(frame.plane(0));
        ++pictures;
    });
    std::vector<bool> keys;
    for (const Unit &unit : units)
        keys.push_back(decoder->isKeyFrame(unit));
    std::size_t next = 0;
    std::int64_t frames = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(decoder->decode(units[next], std::uint32_t(next), keys[next]));
        next = (next + 1) % units.size();
        ++frames;
    }
    const double ours = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / double(frames);
    const double direct = directMicrosecondsPerFrame(codec, units, std::max<int>(1, int(frames / std::int64_t(units.size()))));
    state.counters["ours_us"] = ours;
    state.counters["libavcodec_us"] = direct;
    state.counters["overhead"] = ours / direct;
    if (pictures != frames)
        state.SkipWithError("a unit gave no picture");
}

} // namespace

BENCHMARK(BM_DecodeFrame)
    ->ArgNames({"codec", "height"})
    ->Args({int(DecodedCodec::h265), 720})
    ->Args({int(DecodedCodec::h265), 1080})
    ->Args({int(DecodedCodec::av1), 720})
    ->Args({int(DecodedCodec::av1), 1080})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
