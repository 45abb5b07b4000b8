/*
 * Stands in for a motion device: start() stores the handler, whose presence marks the source
 * active, and deliver() calls it synchronously.
 */
#include "VeltranaPhone/platform/motion/FakeMotionSource.h"

namespace veltrana {

void FakeMotionSource::start(std::chrono::microseconds interval, Handler handler)
{
    // A second start keeps the first handler and interval and is not counted.
    if (isActive() || !available)
        return;
    ++m_startCount;
    m_interval = interval;
    m_handler = std::move(handler);
}

void FakeMotionSource::deliver(const std::optional<MotionReading> &reading)
{
    if (m_handler) {
        const Handler handler = m_handler; // the handler may stop the source
        handler(reading);
    }
}

} // namespace veltrana
