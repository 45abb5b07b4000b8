// How fast the AV1 real-time benchmark's 1080p60 streams (one tile, four) decode when they go in
// as fast as the decoder takes them: our Dav1dDecodeSession against libdav1d driven as its own
// command-line tool drives it (a unit in, one dav1d_get_picture after each dav1d_send_data, the
// same thread count and frame delay), alternating in one run. The ratio is what the session adds
// to the library; the frames per second say whether that delay could keep a 60 Hz stream's pace
// on this machine, now (the load average is printed with them). CPU time per frame is every
// thread's, the decoder's work however it is spread.
//
// With VELTRANA_BENCH_IVF_DIR set, the streams are written there as IVF first, so that the
// library's own tool can be timed on the very same units, for instance
//   taskset -c 0-3 dav1d -i DIR/av1-1080p60-tiles1.ivf -o /dev/null --threads 4 --framedelay 2
#include "bench/EncodedTestStream.h"

#include "VeltranaPhone/media/Dav1dDecodeSession.h"
#include "VeltranaPhone/media/VideoDecodeSession.h"

extern "C" {
#include <dav1d/dav1d.h>
#include <libavutil/frame.h>
}

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace veltrana;
using Clock = std::chrono::steady_clock;

void writeLittleEndian(std::FILE *file, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        std::fputc(int((value >> (8 * i)) & 0xFF), file);
}

// IVF, the container the dav1d tool reads: a 32-byte file header, then each unit behind its size
// and its timestamp (in frames at 60 per second).
void writeIvf(const std::string &path, const std::vector<bench::EncodedUnit> &units)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return;
    }
    std::fwrite("DKIF", 1, 4, file);
    writeLittleEndian(file, 0, 2); // version
    writeLittleEndian(file, 32, 2); // header size
    std::fwrite("AV01", 1, 4, file);
    writeLittleEndian(file, 1920, 2);
    writeLittleEndian(file, 1080, 2);
    writeLittleEndian(file, 60, 4); // time base: 1/60 s
    writeLittleEndian(file, 1, 4);
    writeLittleEndian(file, units.size(), 4);
    writeLittleEndian(file, 0, 4);
    for (std::size_t i = 0; i < units.size(); ++i) {
        writeLittleEndian(file, units[i].size(), 4);
        writeLittleEndian(file, i, 8);
        std::fwrite(units[i].data(), 1, units[i].size(), file);
    }
    std::fclose(file);
    std::fprintf(stderr, "wrote %s\n", path.c_str());
}

void writeStreamsIfAsked()
{
    const char *folder = std::getenv("VELTRANA_BENCH_IVF_DIR");
    if (!folder || !*folder)
        return;
    for (const int tileColumnsLog2 : {0, 2})
        writeIvf(std::string(folder) + "/av1-1080p60-tiles" + std::to_string(1 << tileColumnsLog2) + ".ivf",
                 bench::av1RealTimeStream(tileColumnsLog2));
}

// libdav1d as its command-line tool drives it, with the settings our session opens it with; the
// number of pictures out.
int decodeAsTheToolDoes(const std::vector<bench::EncodedUnit> &units, int frameDelay)
{
    Dav1dDecodeSession::Context opened(nullptr, nullptr);
    try {
        opened = Dav1dDecodeSession::open(frameDelay);
    } catch (const DecoderSessionError &) {
        return 0;
    }
    Dav1dContext *const context = opened.get();
    int pictures = 0;
    const auto take = [&] {
        Dav1dPicture picture{};
        const int status = dav1d_get_picture(context, &picture);
        if (status == 0) {
            ++pictures;
            dav1d_picture_unref(&picture);
        }
        return status;
    };
    for (const auto &unit : units) {
        Dav1dData data{};
        std::memcpy(dav1d_data_create(&data, unit.size()), unit.data(), unit.size());
        while (data.sz > 0) {
            const int status = dav1d_send_data(context, &data);
            if (status < 0 && status != DAV1D_ERR(EAGAIN)) {
                dav1d_data_unref(&data);
                break;
            }
            (void)take();
        }
    }
    // A get_picture with no unit between drains the decoder, one picture a call.
    while (take() == 0) {
    }
    return pictures;
}

int decodeThroughSession(const std::vector<bench::EncodedUnit> &units, int frameDelay)
{
    Dav1dDecodeSession session(frameDelay);
    AVFrame *picture = av_frame_alloc();
    int pictures = 0;
    const auto take = [&] {
        while (session.receive(picture) == 0) {
            ++pictures;
            av_frame_unref(picture);
        }
    };
    for (std::size_t i = 0; i < units.size(); ++i) {
        (void)session.send(units[i], std::int64_t(i));
        take();
    }
    (void)session.finish();
    take();
    av_frame_free(&picture);
    return pictures;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

double loadAverage()
{
    double load = -1;
    if (std::FILE *file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = -1;
        std::fclose(file);
    }
    return load;
}

struct Timed
{
    double framesPerSecond;
    double cpuMillisecondsPerFrame;
};

template<typename Decode>
Timed timed(const std::vector<bench::EncodedUnit> &units, Decode decode)
{
    const double cpuBefore = cpuSeconds();
    const auto start = Clock::now();
    const int pictures = decode();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpuSeconds() - cpuBefore;
    if (pictures != int(units.size()))
        std::fprintf(stderr, "%d pictures of %zu units\n", pictures, units.size());
    return {double(pictures) / seconds, 1000 * cpu / double(std::max(1, pictures))};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

void BM_Av1Throughput(benchmark::State &state)
{
    const int tileColumnsLog2 = int(state.range(0));
    const int frameDelay = int(state.range(1));
    const auto &units = bench::av1RealTimeStream(tileColumnsLog2);
    if (units.size() != std::size_t(bench::av1RealTimeFrames)) {
        state.SkipWithError("encoder unavailable");
        return;
    }
    constexpr int rounds = 5;
    std::vector<double> library, session, ratios, libraryCpu, sessionCpu;
    const double loadBefore = loadAverage();
    for (auto _ : state) {
        // One round of each to warm up (threads, picture pools, caches), then alternating.
        (void)decodeAsTheToolDoes(units, frameDelay);
        (void)decodeThroughSession(units, frameDelay);
        for (int round = 0; round < rounds; ++round) {
            const Timed bare = timed(units, [&] { return decodeAsTheToolDoes(units, frameDelay); });
            const Timed ours = timed(units, [&] { return decodeThroughSession(units, frameDelay); });
            library.push_back(bare.framesPerSecond);
            session.push_back(ours.framesPerSecond);
            libraryCpu.push_back(bare.cpuMillisecondsPerFrame);
            sessionCpu.push_back(ours.cpuMillisecondsPerFrame);
            ratios.push_back(ours.framesPerSecond / bare.framesPerSecond);
        }
    }
    state.counters["library_fps"] = median(library);
    state.counters["session_fps"] = median(session);
    state.counters["session_over_library"] = median(ratios);
    state.counters["worst_round_ratio"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["library_cpu_ms_per_frame"] = median(libraryCpu);
    state.counters["session_cpu_ms_per_frame"] = median(sessionCpu);
    state.counters["threads"] = decodeThreadCount();
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = loadAverage();
}

} // namespace

// Frame delays 1 and 2, the two the session moves between.
BENCHMARK(BM_Av1Throughput)
    ->ArgNames({"tile_columns_log2", "frame_delay"})
    ->ArgsProduct({{0, 2}, {1, 2}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    writeStreamsIfAsked();
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
