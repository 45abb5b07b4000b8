#include "bench/EncodedTestStream.h"

#include "VeltranaPhone/media/CloudVideoDecoderAV1.h"
#include "VeltranaPhone/media/CloudVideoDecoderH265.h"
#include "VeltranaPhone/media/Dav1dDecodeSession.h"
#include "VeltranaPhone/media/SoftwareVideoDecoderH264.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using veltrana::DecodedCodec;
using Unit = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int framesPerStream = 30;

veltrana::bench::BenchCodec benchCodec(DecodedCodec codec)
{
    switch (codec) {
    case DecodedCodec::h264: return veltrana::bench::BenchCodec::h264;
    case DecodedCodec::h265: return veltrana::bench::BenchCodec::h265;
    case DecodedCodec::av1: break;
    }
    return veltrana::bench::BenchCodec::av1;
}

const std::vector<Unit> &stream(DecodedCodec codec, int height)
{
    static std::map<std::pair<DecodedCodec, int>, std::vector<Unit>> cache;
    auto &units = cache[{codec, height}];
    if (units.empty())
        units = veltrana::bench::encodeTestStream(benchCodec(codec), height * 16 / 9, height, framesPerStream, framesPerStream,
                                                  std::int64_t(height) * height * 16 / 9 * 8);
    return units;
}

// libavcodec with the same settings as our software session and nothing around it: the baseline.
double directMicrosecondsPerFrame(DecodedCodec codec, int frameDelay, const std::vector<Unit> &units, int passes)
{
    const AVCodec *decoder = codec == DecodedCodec::h264   ? avcodec_find_decoder(AV_CODEC_ID_H264)
                             : codec == DecodedCodec::h265 ? avcodec_find_decoder(AV_CODEC_ID_HEVC)
                                                           : avcodec_find_decoder_by_name("libdav1d");
    AVCodecContext *ctx = avcodec_alloc_context3(decoder);
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->thread_count = veltrana::decodeThreadCount();
    ctx->thread_type = FF_THREAD_SLICE;
    AVDictionary *options = nullptr;
    if (codec == DecodedCodec::av1)
        av_dict_set(&options, "max_frame_delay", std::to_string(frameDelay).c_str(), 0);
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
// baseline at the same AV1 frame delay; "overhead" is the ratio of the two. The delay is held
// (units go in as fast as they are decoded, which says nothing of a sender's pace for the
// session's own choice to follow); at delay 2 each picture comes out when the unit after the next
// goes in, so the last two units' pictures are still in the decoder when the run ends.
void BM_DecodeFrame(benchmark::State &state)
{
    const auto codec = DecodedCodec(state.range(0));
    const int height = int(state.range(1));
    const int frameDelay = codec == DecodedCodec::av1 ? int(state.range(2)) : 1;
    veltrana::Dav1dDecodeSession::fixFrameDelayOfNewSessions(frameDelay);
    const auto &units = stream(codec, height);
    if (units.empty()) {
        state.SkipWithError("encoder unavailable");
        return;
    }
    std::unique_ptr<veltrana::RecoveringVideoDecoder> decoder;
    if (codec == DecodedCodec::h264)
        decoder = std::make_unique<veltrana::SoftwareVideoDecoderH264>();
    else if (codec == DecodedCodec::h265)
        decoder = std::make_unique<veltrana::CloudVideoDecoderH265>();
    else
        decoder = std::make_unique<veltrana::CloudVideoDecoderAV1>();
    std::int64_t pictures = 0;
    // Each picture in the order its unit went in, none twice, none left out.
    bool inOrder = true;
    decoder->setFrameCallback([&](veltrana::rtc::VideoFrame frame) {
        benchmark::DoNotOptimize(frame.native.get());
        inOrder = inOrder && frame.rtpTimestamp == std::uint32_t(pictures);
        ++pictures;
    });
    std::vector<bool> keys;
    for (const Unit &unit : units)
        keys.push_back(decoder->isKeyFrame(unit));
    std::size_t next = 0;
    std::int64_t frames = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(decoder->decode(units[next], std::uint32_t(frames), keys[next]));
        next = (next + 1) % units.size();
        ++frames;
    }
    const double ours = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / double(frames);
    const double direct =
        directMicrosecondsPerFrame(codec, frameDelay, units, std::max<int>(1, int(frames / std::int64_t(units.size()))));
    veltrana::Dav1dDecodeSession::fixFrameDelayOfNewSessions(0);
    state.counters["ours_us"] = ours;
    state.counters["libavcodec_us"] = direct;
    state.counters["overhead"] = ours / direct;
    state.counters["frame_delay"] = frameDelay;
    const std::int64_t stillInDecoder = frameDelay > 1 ? frameDelay : 0;
    if (!inOrder || pictures > frames || pictures < frames - stillInDecoder)
        state.SkipWithError("a unit gave no picture, or not in its turn");
}

} // namespace

BENCHMARK(BM_DecodeFrame)
    ->ArgNames({"codec", "height", "frame_delay"})
    ->Args({int(DecodedCodec::h264), 720, 1})
    ->Args({int(DecodedCodec::h264), 1080, 1})
    ->Args({int(DecodedCodec::h265), 720, 1})
    ->Args({int(DecodedCodec::h265), 1080, 1})
    ->Args({int(DecodedCodec::av1), 720, 1})
    ->Args({int(DecodedCodec::av1), 1080, 1})
    ->Args({int(DecodedCodec::av1), 720, 2})
    ->Args({int(DecodedCodec::av1), 1080, 2})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
