#pragma once

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace veltrana::journey {

void rest(std::chrono::milliseconds time);
// Each look at the screen is a grab: look every `poll`, not at every event.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds poll = std::chrono::milliseconds(200));

// The share of sampled pixels (every 8th in each direction) that differ by more than `threshold`
// in any channel between two pictures of the same area.
[[nodiscard]] double changedShare(const QImage &a, const QImage &b, const QRect &area, int threshold = 24);
// How many distinct colours (quantised to 4 bits a channel) the area shows: a still interface
// on the dark theme has few, a test picture many.
[[nodiscard]] int colourCount(const QImage &image, const QRect &area);

// One `scripts/run`, its output in a file the test reads as it grows. The script's throw-away
// folder (the fake's log among it) goes under `scratchParent` when one is given.
class ScriptRun
{
public:
    ScriptRun(const QString &home, const QString &language, const QString &logPath,
              const QString &scratchParent = QString());
    ~ScriptRun();
    ScriptRun(const ScriptRun &) = delete;
    ScriptRun &operator=(const ScriptRun &) = delete;

    [[nodiscard]] QString output() const;
    [[nodiscard]] bool running() const { return m_process.state() == QProcess::Running; }
    // The app the script started: its child named "veltrana".
    [[nodiscard]] pid_t appPid() const;
    // SIGTERM to the script, as a session's end or a service manager sends it; how long the
    // script took to end with the app and the fake.
    std::optional<std::chrono::milliseconds> terminate(std::chrono::milliseconds limit);
    [[nodiscard]] int exitCode() const { return m_process.exitCode(); }

private:
    QString m_logPath;
    QProcess m_process;
};

// The processor time a process has used so far, all its threads together.
[[nodiscard]] std::chrono::milliseconds processorTime(pid_t pid);

} // namespace veltrana::journey
