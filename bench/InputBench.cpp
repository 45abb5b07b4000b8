/*
 * Measures what encoding one input message costs, and how evenly the sampler timer ticks. The
 * encoding benchmarks differ only in the call they hand to encodeLoop, which owns the encoder and
 * one packet reused throughout. The timer benchmark gathers time stamps on a queue's thread while
 * its own thread waits, and works out its figures only after the timer has stopped.
 */
#include "VeltranaPhone/core/Worker.h"
#include "VeltranaPhone/gfn/input/InputEncoder.h"
#include "VeltranaPhone/gfn/input/MonotonicSamplerTimer.h"
#include "VeltranaPhone/gfn/input/Uptime.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSemaphore>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

using veltrana::EncodedInputPacket;
using veltrana::GamepadSnapshot;
using veltrana::InputEncoder;

// Encoding happens on the input queue up to several times per 8.3 ms tick; the figures say how
// much of a tick that takes, per message kind and protocol version (arg 0: 2 or 3).
template <typename Encode>
void encodeLoop(benchmark::State &state, Encode encode)
{
    // The encoder's clock is the real one, cut from nanoseconds to whole microseconds: 1,500,900
    // becomes 1,500.
    InputEncoder encoder([] { return veltrana::monotonicUptimeNanoseconds() / 1000; });
    encoder.setProtocolVersion(int(state.range(0)));
    EncodedInputPacket packet;
    for (auto _ : state) {
        encode(encoder, packet);
        // The first call lets the storage's address escape and the second makes the compiler
        // finish its writes there; without them it could drop encodes whose bytes are never read.
        benchmark::DoNotOptimize(packet.storage.data());
        benchmark::ClobberMemory();
    }
}

void BM_EncodeStandardSnapshot(benchmark::State &state)
{
    const GamepadSnapshot snapshot{.buttons = 0x1001, .leftTrigger = 12, .leftStickX = -1200,
                                   .rightStickY = 30000, .bitmap = 0x0101};
    encodeLoop(state, [&](InputEncoder &e, EncodedInputPacket &p) { e.encodeGamepad(snapshot, 0, false, p); });
}
BENCHMARK(BM_EncodeStandardSnapshot)->Arg(2)->Arg(3);

void BM_EncodeSonyReport(benchmark::State &state)
{
    const GamepadSnapshot snapshot{.buttons = 0x9009, .rightTrigger = 200, .leftStickY = 16000};
    encodeLoop(state, [&](InputEncoder &e, EncodedInputPacket &p) { e.encodeGamepad(snapshot, 1, true, p); });
}
BENCHMARK(BM_EncodeSonyReport)->Arg(2)->Arg(3);

void BM_EncodeKey(benchmark::State &state)
{
    encodeLoop(state, [](InputEncoder &e, EncodedInputPacket &p) { e.encodeKey(true, 0x41, 0x1E, 0x01, p); });
}
BENCHMARK(BM_EncodeKey)->Arg(2)->Arg(3);

void BM_EncodeMouseMove(benchmark::State &state)
{
    encodeLoop(state, [](InputEncoder &e, EncodedInputPacket &p) { e.encodeMouseMove(-3, 7, p); });
}
BENCHMARK(BM_EncodeMouseMove)->Arg(2)->Arg(3);

void BM_EncodeHeartbeat(benchmark::State &state)
{
    encodeLoop(state, [](InputEncoder &e, EncodedInputPacket &p) { e.encodeHeartbeat(p); });
}
BENCHMARK(BM_EncodeHeartbeat)->Arg(2);

// The real sampler timer on a named queue thread, as the input sender runs it, for 10 s: how far
// each tick's interval strays from 8,333,333 ns (p50, p99, max, in microseconds) and how often a
// tick was coalesced (an interval of more than 1.5 periods).
void BM_SamplerPeriodError(benchmark::State &state)
{
    constexpr std::int64_t period = 8'333'333;
    // The division gives 1200 intervals, which take 1201 stamps, hence the + 1 below. Reserving
    // them all keeps a reallocation out of the ticks.
    const std::size_t tickCount = std::size_t(10'000'000'000 / period);
    std::vector<std::int64_t> stamps;
    for (auto _ : state) {
        stamps.clear();
        stamps.reserve(tickCount + 1);
        veltrana::SerialQueue queue(QStringLiteral("com.veltrana.input"));
        QSemaphore done;
        auto timer = std::make_shared<veltrana::MonotonicSamplerTimer>();
        QMetaObject::invokeMethod(queue.context(), [&, timer] {
            timer->start(std::chrono::nanoseconds(period), [&, timer] {
                stamps.push_back(std::int64_t(veltrana::monotonicUptimeNanoseconds()));
                if (stamps.size() == tickCount + 1) {
                    timer->stop();
                    done.release();
                }
            });
        });
        done.acquire();
        // Returns only once the queue has run it, so the tick that released done has ended before
        // the stamps are read and the locals go. From the queue's own thread this call would
        // deadlock.
        QMetaObject::invokeMethod(queue.context(), [timer] { timer->stop(); }, Qt::BlockingQueuedConnection);
    }

    std::vector<double> errors;
    int coalesced = 0;
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        const std::int64_t interval = stamps[i] - stamps[i - 1];
        errors.push_back(double(std::llabs(interval - period)) / 1000.0);
        // The limit is 12,499,999 ns. A longer gap counts once, however many periods it spans.
        if (interval > period * 3 / 2)
            ++coalesced;
    }
    std::sort(errors.begin(), errors.end());
    // Needs sorted, non-empty errors. With 1200 of them p50 is index 600 and p99 index 1188; the
    // min keeps a q of 1 inside the list.
    const auto at = [&](double q) { return errors[std::min(errors.size() - 1, std::size_t(q * double(errors.size())))]; };
    state.counters["ticks"] = double(errors.size());
    state.counters["p50_err_us"] = at(0.50);
    state.counters["p99_err_us"] = at(0.99);
    state.counters["max_err_us"] = errors.back();
    state.counters["coalesced"] = coalesced;
    // Early and late ticks cancel out here, so this shows drift, which the absolute errors cannot.
    const double span = double(stamps.back() - stamps.front());
    state.counters["mean_period_ns"] = span / double(errors.size());
}
// One run takes about 10 s, and each iteration would discard the stamps of the one before.
BENCHMARK(BM_SamplerPeriodError)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the library's own options by now; whatever is left ends the program
    // before a benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
