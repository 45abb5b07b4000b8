#include "bench/EncodedTestStream.h"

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

const std::vector<Unit> &stream(DecodedCodec codec, int height)
{
    static std::map<std::pair<DecodedCodec, int>, std::vector<Unit>> cache;
    auto &units = cache[{codec, height}];
    if (units.empty())
        units = veltrana::bench::encodeTestStream(codec == DecodedCodec::h265 ? veltrana::bench::BenchCodec::h265
                                                                              : veltrana::bench::BenchCodec::av1,
                                                  height * 16 / 9, height, framesPerStream, framesPerStream,
                                                  std::int64_t(height) * height * 16 / 9 * 8);
    return units;
}

// libavcodec with the same settings as our software session and nothing around it: the baseline.
double directMicrosecondsPerFrame(DecodedCodec codec, const std::vector<Unit> &units, int passes)
{
    const AVCodec *decoder = codec == DecodedCodec::h265 ? avcodec_find_decoder(AV_CODEC_ID_HEVC)
                                                         : avcodec_find_decoder_by_name("libdav1d");
    AVCodecContext *ctx = avcodec_alloc_context3(decoder);
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->thread_count = veltrana::decodeThreadCount();
    ctx->thread_type = FF_THREAD_SLICE;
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

// Our decoder over the same units (recovery checks, format tracking, and the hand-over to the
// stack's frame that the receive branch uses), one unit per iteration, and beside it the
// baseline; "overhead" is the ratio of the two.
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
    decoder->setFrameCallback([&](veltrana::rtc::VideoFrame frame) {
        benchmark::DoNotOptimize(frame.native.get());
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
