/*
 * Runs a peer connection against a loopback server in this process and reports frame rate and
 * receive latency per codec. The factory gives the connection decoders that decode nothing: each
 * notes when an encoded frame reaches it, in a record the factory shares with them. The benchmark
 * connects, lets the stream settle, empties that record, collects for three seconds, closes the
 * connection and works out its counters from what was recorded.
 */
#include "tests/rtc/e2e/LoopbackHarness.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <mutex>

namespace {

using namespace veltrana::rtc;
using namespace veltrana::rtc::testing;

// Times every access unit from its first RTP packet leaving webrtcbin's jitter buffer to the
// moment the decoder is handed it: our receive branch, depacketizing and parsing.
class TimingDecoderFactory : public VideoDecoderFactory
{
public:
    // The mutex covers both vectors, which grow together: one latency and one arrival time per
    // decode call.
    struct Timings
    {
        std::mutex mutex;
        std::vector<double> latencyMs;
        std::vector<std::chrono::steady_clock::time_point> arrivals;
    };

    class Decoder : public VideoDecoder
    {
    public:
        explicit Decoder(std::shared_ptr<Timings> timings) : m_timings(std::move(timings)) {}
        void setFrameCallback(FrameCallback) override {}
        DecodeResult decode(const EncodedVideoFrame &frame) override
        {
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard lock(m_timings->mutex);
            // Both times come from the steady clock, so a change of the system time cannot distort
            // the difference.
            m_timings->latencyMs.push_back(std::chrono::duration<double, std::milli>(now - frame.arrival).count());
            m_timings->arrivals.push_back(now);
            return DecodeResult::ok;
        }

    private:
        std::shared_ptr<Timings> m_timings;
    };

    // Every decoder gets the same record, so the figures carry on if the connection creates more
    // than one.
    std::unique_ptr<VideoDecoder> createDecoder(const VideoCodecInfo &) override { return std::make_unique<Decoder>(timings); }
    std::vector<VideoCodecInfo> supportedCodecs() const override { return defaultVideoCodecs(); }

    std::shared_ptr<Timings> timings = std::make_shared<Timings>();
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// 1080p60 test pattern over loopback; the encoders are software, so the sender may not keep 60
// frames a second on a small machine: compare the codecs as ratios within one run.
void BM_LoopbackVideo1080p60(benchmark::State &state, const char *codec)
{
    for (auto _ : state) {
        auto decoders = std::make_shared<TimingDecoderFactory>();
        auto factory = makeGstPeerConnectionFactory(decoders, nullptr);
        // Declared before the connection that is given its address, so it is destroyed after it.
        Client client;
        auto pc = factory->createPeerConnection(loopbackConfiguration(), &client);
        LoopbackServerPeer server(codec, {1920, 1080, 60});
        if (!connectToServer(*pc, client, server)) {
            state.SkipWithError("ICE did not connect");
            return;
        }
        settle(std::chrono::seconds(1)); // start-up and the first key frame
        {
            // The lock has its own scope: held through the three-second wait below, it would block
            // every decode call.
            std::lock_guard lock(decoders->timings->mutex);
            decoders->timings->latencyMs.clear();
            decoders->timings->arrivals.clear();
        }
        settle(std::chrono::seconds(3));
        pc->close();
        std::lock_guard lock(decoders->timings->mutex);
        const auto &arrivals = decoders->timings->arrivals;
        const double seconds =
            arrivals.size() > 1 ? std::chrono::duration<double>(arrivals.back() - arrivals.front()).count() : 0;
        // N arrivals span N - 1 intervals, so 181 arrivals over 3 seconds give 60 fps. Fewer than
        // two arrivals leave no span, and the rate is 0.
        state.counters["fps"] = seconds > 0 ? double(arrivals.size() - 1) / seconds : 0;
        state.counters["latency_p50_ms"] = percentile(decoders->timings->latencyMs, 0.5);
        state.counters["latency_p95_ms"] = percentile(decoders->timings->latencyMs, 0.95);
        state.counters["units"] = double(arrivals.size());
    }
}

// One iteration is enough, as each already waits four fixed seconds besides connecting. The
// reported time is mostly those waits; the results are in the counters.
BENCHMARK_CAPTURE(BM_LoopbackVideo1080p60, H264, "H264")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_LoopbackVideo1080p60, H265, "H265")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_LoopbackVideo1080p60, AV1, "AV1")->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

// Written out in place of BENCHMARK_MAIN so that the application object exists before any
// benchmark runs and outlives them all.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
