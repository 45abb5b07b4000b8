#pragma once

#include <QEventLoop>
#include <QQuickWindow>
#include <QTimer>

#include <chrono>

namespace veltrana::testing {

// The frames a window draws while left alone: once it has drawn nothing for `quiet` (or after
// `longestSettling`, for a window that never settles), the frames counted from its render loop
// over `span`. The wait sleeps in the event loop, so it costs nothing itself.
inline int framesAtRest(QQuickWindow &window, std::chrono::milliseconds span = std::chrono::seconds(2),
                        std::chrono::milliseconds quiet = std::chrono::seconds(1),
                        std::chrono::milliseconds longestSettling = std::chrono::seconds(10))
{
    int frames = 0;
    bool counting = false;
    QEventLoop loop;
    QTimer quietTimer;
    quietTimer.setSingleShot(true);
    quietTimer.setInterval(quiet);
    QTimer settlingLimit;
    settlingLimit.setSingleShot(true);
    settlingLimit.setInterval(longestSettling);
    QTimer measure;
    measure.setSingleShot(true);
    measure.setInterval(span);
    QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
        if (counting)
            ++frames;
        else
            quietTimer.start();
    });
    const auto startCounting = [&] {
        counting = true;
        quietTimer.stop();
        settlingLimit.stop();
        measure.start();
    };
    QObject::connect(&quietTimer, &QTimer::timeout, &loop, startCounting);
    QObject::connect(&settlingLimit, &QTimer::timeout, &loop, startCounting);
    QObject::connect(&measure, &QTimer::timeout, &loop, &QEventLoop::quit);
    quietTimer.start();
    settlingLimit.start();
    loop.exec();
    return frames;
}

} // namespace veltrana::testing
