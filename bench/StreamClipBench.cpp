// How fast the fake service's encoders make its picture, with the settings its clips use: whether
// a live encoder could keep up with 1080p60 here, and what the first run's clip costs.
#include "tests/e2e/FakeStreamClip.h"
#include "tests/e2e/FakeStreamVideo.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using veltrana::e2e::FakeVideoOptions;
using veltrana::e2e::StreamClipSpec;

StreamClipSpec oneSecond(const char *codec)
{
    const FakeVideoOptions video = FakeVideoOptions::realistic();
    StreamClipSpec spec = video.clipSpec(QString::fromLatin1(codec), video.bitrateKbps);
    spec.seconds = 1;
    spec.keyFrameSeconds = 1;
    return spec;
}

// Pictures per second encoded (two encoder threads, as on a two-core machine); 60 or more keeps
// up with the stream, before the client's own decoding takes its share of the machine.
void BM_EncodeRealisticPicture(benchmark::State &state, const char *codec)
{
    const StreamClipSpec spec = oneSecond(codec);
    long long pictures = 0, bytes = 0;
    for (auto _ : state) {
        const auto clip = veltrana::e2e::encodeStreamClip(spec);
        pictures += static_cast<long long>(clip.units.size());
        for (const auto &unit : clip.units)
            bytes += static_cast<long long>(unit.bytes.size());
    }
    state.counters["pictures/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
    state.counters["Mbit/s sent"] = pictures ? double(bytes) * 8.0 * spec.framesPerSecond / double(pictures) / 1e6 : 0;
}

// Drawing alone, which the encoders' figures include.
void BM_DrawRealisticPicture(benchmark::State &state)
{
    const StreamClipSpec spec = oneSecond("H264");
    std::vector<std::uint8_t> planes(std::size_t(spec.width) * std::size_t(spec.height) * 3 / 2);
    std::uint8_t *blue = planes.data() + spec.width * spec.height;
    std::uint8_t *red = blue + spec.width * spec.height / 4;
    int frame = 0;
    for (auto _ : state) {
        veltrana::e2e::drawStreamPicture(spec, frame++, planes.data(), spec.width, blue, spec.width / 2, red, spec.width / 2);
        benchmark::DoNotOptimize(planes.data());
    }
    state.counters["pictures/s"] = benchmark::Counter(double(frame), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_EncodeRealisticPicture, H264, "H264")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_EncodeRealisticPicture, H265, "H265")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_EncodeRealisticPicture, AV1, "AV1")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DrawRealisticPicture)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
