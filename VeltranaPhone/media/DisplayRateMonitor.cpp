/*
 * Turns a window's frame swaps into a measured rate and a longest gap. start() works out the frame
 * rate range and connects the source; from then on each swap goes through onFrameSwapped() to
 * tick(), which publishes both figures whenever a window closes. stop() disconnects and zeroes the
 * figures but keeps the source, so setFrameSource() may come before or after start().
 */
#include "VeltranaPhone/media/DisplayRateMonitor.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace veltrana {

DisplayRateMonitor::DisplayRateMonitor(QObject *parent) : QObject(parent) {}

void DisplayRateMonitor::setFrameSource(QObject *window)
{
    if (m_connection)
        disconnect(m_connection);
    m_source = window;
    if (m_running)
        connectSource();
}

void DisplayRateMonitor::connectSource()
{
    if (m_source && m_source->metaObject()->indexOfSignal("frameSwapped()") >= 0)
        m_connection = connect(m_source, SIGNAL(frameSwapped()), this, SLOT(onFrameSwapped()));
}

DisplayRateMonitor::FrameRateRange DisplayRateMonitor::rangeFor(int streamFps, double screenMaximumHz)
{
    // For example, 24 fps on a 144 Hz screen gives minimum 30, maximum 144, preferred 30; 120 fps
    // there gives 60, 144, 120.
    const int maximum = screenMaximumHz <= 60 ? 60 : int(screenMaximumHz);
    const int preferred = streamFps <= 30 ? 30 : std::min(streamFps, maximum);
    return {std::min(preferred, 60), maximum, preferred};
}

void DisplayRateMonitor::start(int streamFps, double screenMaximumHz)
{
    stop();
    if (screenMaximumHz <= 0 && qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        for (const QScreen *screen : QGuiApplication::screens())
            screenMaximumHz = std::max(screenMaximumHz, screen->refreshRate());
    m_range = rangeFor(streamFps, screenMaximumHz);
    m_running = true;
    m_clock.start();
    connectSource();
}

void DisplayRateMonitor::stop()
{
    if (m_connection)
        disconnect(m_connection);
    m_running = false;
    m_windowStart = m_lastTimestamp = m_largestGap = m_measuredHz = m_maxGapMs = 0;
    m_framesInWindow = 0;
}

void DisplayRateMonitor::onFrameSwapped()
{
    // Offset by one second: a timestamp of 0 means "no window yet".
    tick(m_swapClock ? m_swapClock() : double(m_clock.nsecsElapsed()) / 1e9 + 1.0);
}

void DisplayRateMonitor::tick(double seconds)
{
    // The first swap only opens the window and is not counted, so 60 further swaps over exactly
    // one second read 60 Hz.
    if (m_windowStart == 0) {
        m_windowStart = m_lastTimestamp = seconds;
        return;
    }
    ++m_framesInWindow;
    m_largestGap = std::max(m_largestGap, seconds - m_lastTimestamp);
    m_lastTimestamp = seconds;
    if (seconds - m_windowStart >= 1.0) {
        m_measuredHz = double(m_framesInWindow) / (seconds - m_windowStart);
        m_maxGapMs = m_largestGap * 1000.0;
        // m_lastTimestamp is kept, so a stall across the boundary still counts in the next window.
        m_windowStart = seconds;
        m_framesInWindow = 0;
        m_largestGap = 0;
    }
}

} // namespace veltrana
