/*
 * Evens out video presentation with two independent histories. Arrivals feed a smoothed jitter
 * estimate, and presentations supply the time from which the next frame's ideal moment is counted.
 * A decision takes the earlier of that ideal moment and a wait bounded by the jitter. A resolution
 * change or a break in arrival continuity empties both histories, so the next frame without a
 * pending deadline goes out at once.
 */
#include "VeltranaPhone/media/AdaptiveFramePacer.h"

#include <algorithm>
#include <cmath>

namespace veltrana {

namespace {

// A step of 0 is a repeat, and a backwards timestamp wraps to a huge step: both break continuity.
bool isContinuousStep(std::uint32_t step)
{
    return step != 0 && step <= AdaptiveFramePacer::largestTimestampStep;
}

} // namespace

void AdaptiveFramePacer::resetTiming()
{
    m_jitter = 0;
    m_previousArrival.reset();
    m_previousPresentation.reset();
}

// The caller's pending deadline is out of reach here, so the returned true is its only notice that
// the timing was dropped.
bool AdaptiveFramePacer::observeArrival(std::uint32_t rtpTimestamp, double arrivalTime)
{
    if (!m_previousArrival) {
        m_previousArrival = TimedTimestamp{rtpTimestamp, arrivalTime};
        return false;
    }
    // Unsigned subtraction survives the 32-bit wrap: from 4294966296 to 2000 the step is 3000.
    const std::uint32_t step = rtpTimestamp - m_previousArrival->timestamp;
    const double gap = arrivalTime - m_previousArrival->time;
    // NaN fails every comparison, so "not inside the window" also catches it.
    const bool gapInWindow = gap >= 0 && gap <= largestArrivalGap;
    if (!isContinuousStep(step) || !gapInWindow) {
        resetTiming();
        m_previousArrival = TimedTimestamp{rtpTimestamp, arrivalTime};
        return true;
    }
    // Capping the sample at one frame interval limits what a single stall adds. At 30 fps, a 0.041
    // s gap over a 3000 tick step gives about 0.0077, which moves a zero jitter to about 0.001.
    const double sample = std::min(std::abs(gap - step / rtpVideoClock), frameInterval());
    m_jitter += (sample - m_jitter) * smoothingFactor;
    m_previousArrival = TimedTimestamp{rtpTimestamp, arrivalTime};
    return false;
}

AdaptiveFramePacer::Decision AdaptiveFramePacer::presentAt(std::uint32_t rtpTimestamp, double time,
                                                          std::optional<double> &pendingDeadline)
{
    m_previousPresentation = TimedTimestamp{rtpTimestamp, time};
    pendingDeadline.reset();
    return {Decision::Kind::present, time};
}

AdaptiveFramePacer::Decision
AdaptiveFramePacer::presentationDecision(const Frame &frame, double now,
                                         std::optional<PacingSize> &pacingSize,
                                         std::optional<double> &pendingDeadline)
{
    const PacingSize size{frame.width, frame.height};
    if (pacingSize != size) {
        pacingSize = size;
        pendingDeadline.reset();
        resetTiming();
    }
    if (pendingDeadline) {
        const double deadline = *pendingDeadline;
        if (now < deadline)
            return {Decision::Kind::wait, deadline};
        // Late drains still record the deadline, so the spacing of later frames stays even.
        return presentAt(frame.rtpTimestamp, deadline, pendingDeadline);
    }
    if (!m_previousPresentation)
        return presentAt(frame.rtpTimestamp, now, pendingDeadline);
    const std::uint32_t step = frame.rtpTimestamp - m_previousPresentation->timestamp;
    if (!isContinuousStep(step))
        return presentAt(frame.rtpTimestamp, now, pendingDeadline);

    // With jitter 0.004 at 30 fps the cap is 0.008. A frame that arrived at 10.000, 3000 ticks
    // after one presented at 9.980, has its ideal at 10.013 but is held only until 10.008.
    const double waitCap = std::min(2 * m_jitter, frameInterval());
    const double target = std::min(frame.arrivalTime + waitCap,
                                   m_previousPresentation->time + step / rtpVideoClock);
    if (now < target) {
        pendingDeadline = target;
        return {Decision::Kind::wait, target};
    }
    return presentAt(frame.rtpTimestamp, now == target ? target : now, pendingDeadline);
}

} // namespace veltrana
