#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>

namespace veltrana {

// Freezes as the statistics define them, from the times frames were shown: an interval between
// two shown frames of at least max(3 x the mean of the last 30 intervals, that mean + 150 ms) is
// a freeze, and its length counts as freeze time. Not thread-safe on its own.
class FreezeDetector
{
public:
    static constexpr std::size_t historyLength = 30;

    // A frame shown at `uptimeNs` (monotonic).
    void frameShown(std::uint64_t uptimeNs);
    // The next frame starts a new run (a new stream): no interval across the break.
    void restart();

    [[nodiscard]] std::int64_t freezeCount() const { return m_freezes; }
    [[nodiscard]] double totalFreezeSeconds() const { return m_freezeSeconds; }

private:
    std::uint64_t m_lastShownNs = 0;
    std::deque<double> m_intervals; // seconds, newest last
    double m_intervalSum = 0;
    std::int64_t m_freezes = 0;
    double m_freezeSeconds = 0;
};

// The frame figures the layer's reports lack, from our own decoders and display: the decoder in
// use, how long decoding took, frames dropped before they were shown, and freezes between shown
// frames. Process-wide running totals (streams follow one another; readers take differences).
// Safe from any thread: decoders, the renderer and the scene graph's render thread feed it.
namespace VideoFrameStatistics {

struct Values
{
    QString decoderImplementation;
    std::int64_t framesDecoded = 0; // by our own decoders, with a decode time
    double totalDecodeTimeSeconds = 0;
    std::int64_t framesDropped = 0;
    std::int64_t framesShown = 0;
    std::int64_t freezeCount = 0;
    double totalFreezeDurationSeconds = 0;
};

void setDecoderImplementation(const QString &name);
void recordDecode(std::chrono::nanoseconds elapsed);
void recordDrop();
void recordShown(std::uint64_t uptimeNs);
// A new stream: its first shown frame is not measured against the last one of the previous.
void restartPresentation();
[[nodiscard]] Values snapshot();

} // namespace VideoFrameStatistics

} // namespace veltrana
