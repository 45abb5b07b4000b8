#pragma once

#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace veltrana::e2e {

// What this process plays into the test services' sound server, heard from there: the sink
// input the process opened, and a recording of that stream alone (not of the whole sink, which
// other tests may play into at the same time).
class PlayedAudio
{
public:
    // The sink input of this process, once it has one; none without a sound server.
    [[nodiscard]] static std::optional<int> sinkInputOfThisProcess();
    // Mono 48 kHz samples in [-1, 1] of that stream over `duration`; empty when parec fails.
    [[nodiscard]] static std::vector<double> record(int sinkInput, std::chrono::milliseconds duration);
    // Power of `frequency` (a sine of amplitude a gives about a²/4), averaged over 50 ms windows:
    // short enough that a slightly drifting playout clock or a dropped buffer costs little.
    [[nodiscard]] static double powerAt(const std::vector<double> &samples, double frequency, double rate = 48000);
    [[nodiscard]] static double meanSquare(const std::vector<double> &samples);
};

} // namespace veltrana::e2e
