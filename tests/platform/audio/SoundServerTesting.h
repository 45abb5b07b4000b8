#pragma once

#include "tests/support/EventWaiting.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

namespace veltrana::testing {

// Runs the event loop until `condition` holds or `milliseconds` pass; the sound server's first
// buffers can take about two seconds, so callers give it room.
template <typename Condition>
bool waitUntil(Condition condition, int milliseconds)
{
    return processEventsUntil(std::move(condition), std::chrono::milliseconds(milliseconds), std::chrono::milliseconds(20));
}

// Runs pactl against the test services' private sound server; its output, or empty on failure.
inline QString pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    return process.exitCode() == 0 ? QString::fromUtf8(process.readAllStandardOutput()).trimmed() : QString();
}

} // namespace veltrana::testing
