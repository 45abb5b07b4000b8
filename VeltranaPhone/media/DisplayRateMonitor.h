#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <functional>

namespace veltrana {

// The display rate the stream's window really reaches, and its longest stall, from the window's
// frame swaps. Figures describe the last complete window of at least one second; 0 before.
class DisplayRateMonitor : public QObject
{
    Q_OBJECT

public:
    struct FrameRateRange
    {
        int minimum = 0;
        int maximum = 0;
        int preferred = 0;
        bool operator==(const FrameRateRange &) const = default;
    };

    // Seconds of a monotonic clock, read at each frame swap.
    using SwapClock = std::function<double()>;

    explicit DisplayRateMonitor(QObject *parent = nullptr);
    void setSwapClock(SwapClock clock) { m_swapClock = std::move(clock); }

    // The window whose frameSwapped() signal drives the monitor (a QQuickWindow or QOpenGLWindow).
    void setFrameSource(QObject *window);
    // `screenMaximumHz` 0 asks the screens of the application.
    void start(int streamFps, double screenMaximumHz = 0);
    void stop();
    // One frame swap at `seconds` of a monotonic clock.
    void tick(double seconds);

    [[nodiscard]] double measuredHz() const { return m_measuredHz; }
    [[nodiscard]] double maxGapMs() const { return m_maxGapMs; }
    [[nodiscard]] bool isRunning() const { return m_running; }
    [[nodiscard]] FrameRateRange frameRateRange() const { return m_range; }
    [[nodiscard]] static FrameRateRange rangeFor(int streamFps, double screenMaximumHz);

private Q_SLOTS:
    void onFrameSwapped();

private:
    void connectSource();

    QPointer<QObject> m_source;
    QMetaObject::Connection m_connection;
    QElapsedTimer m_clock;
    SwapClock m_swapClock;
    bool m_running = false;
    FrameRateRange m_range;
    double m_windowStart = 0;
    double m_lastTimestamp = 0;
    long m_framesInWindow = 0;
    double m_largestGap = 0;
    double m_measuredHz = 0;
    double m_maxGapMs = 0;
};

} // namespace veltrana
