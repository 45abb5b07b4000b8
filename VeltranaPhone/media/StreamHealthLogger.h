#pragma once

#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/media/DeviceConditions.h"
#include "VeltranaPhone/media/DisplayRateMonitor.h"
#include "VeltranaPhone/media/StreamHealthCounters.h"
#include "VeltranaPhone/media/StreamStatistics.h"

#include <QObject>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace veltrana {

class HealthLogWriter;

struct StreamHealthLoggerEnvironment
{
    // The folder that holds "StreamHealth"; absent when the platform names no cache folder.
    std::optional<QString> caches;
    NowFunction now;
    QTimeZone timeZone;
    std::shared_ptr<DeviceConditions> conditions;
    std::function<StreamHealthCounterValues()> counters;

    // The user's cache folder, the wall clock, the system time zone, sysfs and the process counters.
    [[nodiscard]] static StreamHealthLoggerEnvironment system();
};

// One CSV log per stream in Caches/StreamHealth: a row per statistics sample, event lines between
// rows, and only the nine newest older logs kept. Main thread; the disk writes run on the open
// log's own queue. A log whose name is taken (two streams in one second) gets a numbered name
// instead of replacing the other.
class StreamHealthLogger : public QObject
{
    Q_OBJECT

public:
    explicit StreamHealthLogger(StreamHealthLoggerEnvironment environment, QObject *parent = nullptr);
    ~StreamHealthLogger() override;

    [[nodiscard]] static StreamHealthLogger &shared();

    void start(QStringList contextLines, int frameRate);
    void recordSample(StreamStats &stats);
    void logEvent(const QString &text);
    void stop();

    [[nodiscard]] bool isOpen() const { return m_writer != nullptr; }
    [[nodiscard]] DisplayRateMonitor &displayMonitor() { return m_displayMonitor; }
    // The open log's file, for the settings' share action and for tests.
    [[nodiscard]] std::optional<QString> currentFilePath() const;

    // Newest first, by modification date.
    [[nodiscard]] static QList<QUrl> logFileURLs(const std::optional<QString> &caches);
    [[nodiscard]] QList<QUrl> logFileURLs() const { return logFileURLs(m_environment.caches); }
    static void pruneStreamHealthLogs(const std::optional<QString> &caches);

    static const QStringList columns;

private:
    void writeEvent(const QString &text);
    [[nodiscard]] QString timeOfDay(const QDateTime &time) const;
    [[nodiscard]] QString elapsedSeconds(const QDateTime &time) const;

    StreamHealthLoggerEnvironment m_environment;
    std::unique_ptr<HealthLogWriter> m_writer;
    std::optional<QDateTime> m_sessionStartedAt;
    StreamHealthCounterValues m_baseline;
    std::optional<QString> m_lastThermalState;
    std::optional<bool> m_lastLowPowerMode;
    DisplayRateMonitor m_displayMonitor;
};

} // namespace veltrana
