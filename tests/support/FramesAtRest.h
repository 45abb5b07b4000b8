#pragma once

#include "tests/support/RestUsage.h"

#include <QEventLoop>
#include <QQuickWindow>
#include <QTimer>

#include <chrono>

namespace veltrana::testing {

// What a window left alone costs over the measure: the frames its render loop draws, how often
// the calling (main) thread wakes, and the whole process's CPU.
struct Rest
{
    int frames = 0;
    long wakeups = 0;
    long long cpuMicroseconds = 0;
};

// Once the window has drawn nothing for `quiet` (or after `longestSettling`, for a window that
// never settles), what it costs over `span`. The wait sleeps in the event loop, so it costs
// nothing itself.
inline Rest restOf(QQuickWindow &window, std::chrono::milliseconds span = std::chrono::seconds(2),
                   std::chrono::milliseconds quiet = std::chrono::seconds(1),
                   std::chrono::milliseconds longestSettling = std::chrono::seconds(10))
{
    Rest rest;
    bool counting = false;
    long wakeupsBefore = 0;
    long long cpuBefore = 0;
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
            ++rest.frames;
        else
            quietTimer.start();
    });
    const auto startCounting = [&] {
        counting = true;
        quietTimer.stop();
        settlingLimit.stop();
        wakeupsBefore = threadWakeups();
        cpuBefore = processCpuMicroseconds();
        measure.start();
    };
    QObject::connect(&quietTimer, &QTimer::timeout, &loop, startCounting);
    QObject::connect(&settlingLimit, &QTimer::timeout, &loop, startCounting);
    QObject::connect(&measure, &QTimer::timeout, &loop, [&] {
        rest.wakeups = threadWakeups() - wakeupsBefore;
        rest.cpuMicroseconds = processCpuMicroseconds() - cpuBefore;
        loop.quit();
    });
    quietTimer.start();
    settlingLimit.start();
    loop.exec();
    return rest;
}

// The frames alone, for the tests that a screen at rest draws none.
inline int framesAtRest(QQuickWindow &window, std::chrono::milliseconds span = std::chrono::seconds(2),
                        std::chrono::milliseconds quiet = std::chrono::seconds(1),
                        std::chrono::milliseconds longestSettling = std::chrono::seconds(10))
{
    return restOf(window, span, quiet, longestSettling).frames;
}

} // namespace veltrana::testing
