#pragma once

#include <cstdint>

namespace veltrana {

// How often the video pipeline had to recover, since the process started.
struct StreamHealthCounterValues
{
    std::int64_t decoderOutputErrors = 0;
    std::int64_t decoderSessionRebuilds = 0;
    std::int64_t decoderFormatReuses = 0;
    std::int64_t decoderMalfunctions = 0;
    std::int64_t rendererFailures = 0;
    std::int64_t rendererFlushes = 0;
    std::int64_t softwareDecodedFrames = 0;

    bool operator==(const StreamHealthCounterValues &) const = default;

    // How far each counter moved since `baseline`: readers keep a baseline and report differences.
    [[nodiscard]] StreamHealthCounterValues since(const StreamHealthCounterValues &baseline) const
    {
        return {decoderOutputErrors - baseline.decoderOutputErrors,
                decoderSessionRebuilds - baseline.decoderSessionRebuilds,
                decoderFormatReuses - baseline.decoderFormatReuses,
                decoderMalfunctions - baseline.decoderMalfunctions,
                rendererFailures - baseline.rendererFailures,
                rendererFlushes - baseline.rendererFlushes,
                softwareDecodedFrames - baseline.softwareDecodedFrames};
    }
};

enum class StreamHealthCounter {
    decoderOutputErrors,
    decoderSessionRebuilds,
    decoderFormatReuses,
    decoderMalfunctions,
    rendererFailures,
    rendererFlushes,
    softwareDecodedFrames,
};

// Process-wide and only growing: streams follow one another without clearing it, so each reader
// keeps its own baseline and works with differences. Safe from any thread, decoder outputs included.
namespace StreamHealthCounters {
void increment(StreamHealthCounter counter);
[[nodiscard]] StreamHealthCounterValues snapshot();
} // namespace StreamHealthCounters

} // namespace veltrana
