/*
 * Runs at most one tracked event log on a peer connection and remembers its path while it is being
 * written. Starting goes through stopping the old log, making and pruning the folder, naming the
 * new file and asking the connection to write it; a failure at any step yields no path.
 * m_currentPath is the only state that changes, and it decides whether stop does anything.
 */
#include "VeltranaPhone/gfn/stream/RtcEventLog.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/stream/RtcEventLogError.h"
#include "VeltranaPhone/gfn/stream/RtcEventLogRetention.h"

#include <QDir>

namespace veltrana {

std::int64_t rtcEventLogSizeLimit(std::int64_t requestedBytes)
{
    return requestedBytes > rtcEventLogMinimumBytes ? requestedBytes : rtcEventLogMinimumBytes;
}

QString rtcEventLogFileName(const QDateTime &start, const QUuid &id)
{
    const QDateTime utc = start.toUTC();
    const QString stamp = utc.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).replace(QLatin1Char(':'), QLatin1Char('-'));
    return QStringLiteral("rtc-") + stamp + QLatin1Char('-') + id.toString(QUuid::WithoutBraces).toUpper()
           + QStringLiteral(".log");
}

RtcEventLog::RtcEventLog(std::optional<QString> cachesFolder, NowFunction now, UUIDFunction uuid)
    : m_cachesFolder(std::move(cachesFolder)), m_now(std::move(now)), m_uuid(std::move(uuid))
{
}

std::optional<QString> RtcEventLog::folder() const
{
    if (!m_cachesFolder || m_cachesFolder->isEmpty())
        return std::nullopt;
    return QDir(*m_cachesFolder).filePath(QStringLiteral("RTCEventLogs"));
}

std::optional<QString> RtcEventLog::prepareLogPath() const
{
    const auto logFolder = folder();
    if (!logFolder)
        return std::nullopt;
    try {
        if (!QDir().mkpath(*logFolder))
            throw RtcEventLogError(RtcEventLogError::Kind::folderCreationFailed, *logFolder);
        // Pruning comes before the new log exists, so the new file does not count among those
        // kept.
        pruneRtcEventLogs(*logFolder, rtcEventLogsKept);
    } catch (const RtcEventLogError &error) {
        qCCritical(lcGFNStream).noquote() << "[Stats] Unable to prepare RTC event log directory:"
                                           << logging::privateValue(error.text() + QLatin1Char(' ') + error.path());
        return std::nullopt;
    }
    return QDir(*logFolder).filePath(rtcEventLogFileName(m_now(), m_uuid()));
}

std::optional<QString> RtcEventLog::start(rtc::PeerConnection *connection, std::int64_t maxBytes)
{
    if (!connection)
        return std::nullopt;
    // Stopping first closes the old log before pruning looks at the folder, and clears
    // m_currentPath, so a failure below leaves no stale path behind.
    stop(connection);
    const auto path = prepareLogPath();
    if (!path || !connection->startRtcEventLog(path->toStdString(), rtcEventLogSizeLimit(maxBytes)))
        return std::nullopt;
    // Set only once the connection has accepted the log; otherwise stop would act on a log that
    // never began.
    m_currentPath = path;
    return path;
}

void RtcEventLog::stop(rtc::PeerConnection *connection)
{
    if (!m_currentPath)
        return;
    if (connection)
        connection->stopRtcEventLog();
    // Forgotten even without a connection, since the path must not outlive the log's owner.
    m_currentPath.reset();
}

} // namespace veltrana
