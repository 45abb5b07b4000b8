#pragma once

#include <cstdint>
#include <optional>

namespace veltrana {

// The frame size a pacer's timing belongs to; a new size starts the timing again.
struct PacingSize
{
    double width = 0;
    double height = 0;
    bool operator==(const PacingSize &) const = default;
};

// Holds a drained frame briefly so frames reach the screen at the spacing their RTP timestamps
// ask for rather than at the uneven spacing of network arrival. A plain value kept inside the
// renderer's locked state: it has no clock of its own, every time is seconds of host uptime.
class AdaptiveFramePacer
{
public:
    static constexpr double rtpVideoClock = 90000.0;
    static constexpr std::uint32_t largestTimestampStep = 22500; // 0.25 s
    static constexpr double largestArrivalGap = 0.25;
    static constexpr double smoothingFactor = 0.125;

    struct TimedTimestamp
    {
        std::uint32_t timestamp = 0;
        double time = 0;
        bool operator==(const TimedTimestamp &) const = default;
    };

    struct Frame
    {
        std::uint32_t rtpTimestamp = 0;
        double width = 0;
        double height = 0;
        double arrivalTime = 0;
    };

    struct Decision
    {
        enum class Kind { present, wait };
        Kind kind = Kind::present;
        double time = 0; // presentation time, or the deadline to wait for
        bool operator==(const Decision &) const = default;
    };

    explicit AdaptiveFramePacer(int frameRate) : m_frameRate(frameRate) {}

    [[nodiscard]] int frameRate() const { return m_frameRate; }
    [[nodiscard]] double jitter() const { return m_jitter; }
    [[nodiscard]] const std::optional<TimedTimestamp> &previousArrival() const { return m_previousArrival; }
    [[nodiscard]] const std::optional<TimedTimestamp> &previousPresentation() const
    {
        return m_previousPresentation;
    }

    // True when continuity broke and the timing was reset.
    bool observeArrival(std::uint32_t rtpTimestamp, double arrivalTime);

    // Updates the pacer and the renderer's `pacingSize` / `pendingDeadline` beside it.
    Decision presentationDecision(const Frame &frame, double now, std::optional<PacingSize> &pacingSize,
                                  std::optional<double> &pendingDeadline);

    // Jitter and history go; the frame rate stays.
    void resetTiming();

private:
    [[nodiscard]] double frameInterval() const { return 1.0 / m_frameRate; }
    Decision presentAt(std::uint32_t rtpTimestamp, double time, std::optional<double> &pendingDeadline);

    int m_frameRate;
    double m_jitter = 0;
    std::optional<TimedTimestamp> m_previousArrival;
    std::optional<TimedTimestamp> m_previousPresentation;
};

} // namespace veltrana
