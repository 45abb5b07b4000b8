/*
 * Keeps a stream's connection milestones in small JSON line files that are limited in size and
 * number. open closes the previous file, prunes old ones and starts a new one; append encodes an
 * event and writes it; close syncs the file and clears everything that describes it. The file
 * handle is the shared switch: without one, append does nothing, so a failed open or an early
 * close silences the log until the next successful open.
 */
#include "VeltranaPhone/xbox/stream/XboxCloudRedactedRTCEventLog.h"

#include "VeltranaPhone/core/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <unistd.h>

namespace veltrana::xbox {

namespace {

// fileName and pruneOlderLogs share these two, so logs written under an earlier prefix or suffix
// would no longer be found for pruning.
const QString fileNamePrefix = QStringLiteral("xbox-rtc-");
const QString fileNameSuffix = QStringLiteral(".jsonl");

void logAppendFailure(const QString &error)
{
    qCCritical(lcXboxRTCEventLog).noquote()
        << "Unable to append redacted Xbox RTC event log:" << logging::privateValue(error);
}

} // namespace

XboxCloudRedactedRTCEventLog::XboxCloudRedactedRTCEventLog(std::optional<QString> directory, qint64 maximumFileBytes,
                                                           qint64 retainedFileCount, NowFunction now,
                                                           UUIDFunction makeIdentifier)
    : m_directory(std::move(directory)), m_maximumFileBytes(maximumFileBytes), m_retainedFileCount(retainedFileCount),
      m_now(std::move(now)), m_makeIdentifier(std::move(makeIdentifier))
{
}

XboxCloudRedactedRTCEventLog::~XboxCloudRedactedRTCEventLog()
{
    // A release on another thread is reported, but the file is still closed. Without an
    // application object there is no main thread to compare with.
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread())
        qCCritical(lcXboxRTCEventLog) << "Redacted Xbox RTC event log released off the main thread";
    close();
}

std::unique_ptr<XboxCloudRedactedRTCEventLog> XboxCloudRedactedRTCEventLog::makeProduction(
    const FileLocations &locations)
{
    std::optional<QString> directory;
    // Without a cache folder the directory stays unset; open then returns false and events are
    // dropped.
    if (locations.caches)
        directory = QDir(*locations.caches).filePath(QStringLiteral("XboxRTCEventLogs"));
    const TimeSource system = TimeSource::system();
    return std::make_unique<XboxCloudRedactedRTCEventLog>(std::move(directory), xboxRTCEventLogMaximumFileBytes,
                                                          xboxRTCEventLogRetainedFileCount, system.now, system.uuid);
}

QByteArray XboxCloudRedactedRTCEventLog::encodedLine(XboxCloudRTCEvent event, const QDateTime &timestamp)
{
    // QJsonObject keeps its keys sorted, which is the order readers of these logs expect.
    const QJsonObject record{
        {QStringLiteral("event"), rawValue(event)},
        {QStringLiteral("timestamp"), timestamp.toUTC().toString(Qt::ISODate)},
    };
    QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact);
    line.append('\n');
    return line;
}

QString XboxCloudRedactedRTCEventLog::fileName(const QDateTime &start, const QUuid &identifier)
{
    // The parts have a fixed width and run from year to second in UTC, so sorting by name sorts by
    // time. Logs begun in the same second sort by their identifier.
    const QString stamp = start.toUTC()
                              .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"))
                              .replace(QLatin1Char(':'), QLatin1Char('-'));
    return fileNamePrefix + stamp + QLatin1Char('-') + identifier.toString(QUuid::WithoutBraces).toUpper()
           + fileNameSuffix;
}

bool XboxCloudRedactedRTCEventLog::pruneOlderLogs() const
{
    // Only our own files: the names sort by their start time, so the first ones are the oldest.
    QDir folder(*m_directory);
    QStringList logs = folder.entryList({fileNamePrefix + QLatin1Char('*') + fileNameSuffix}, QDir::Files, QDir::Name);
    // One place is left for the file about to be opened. With 2 to retain and 4 logs found, the
    // first 3 are removed and the newest stays. A retained count of 0 or less removes all the
    // older logs.
    const qint64 keepOlder = std::max<qint64>(0, m_retainedFileCount - 1);
    for (qint64 index = 0; index + keepOlder < logs.size(); ++index) {
        if (!folder.remove(logs[index]))
            return false;
    }
    return true;
}

bool XboxCloudRedactedRTCEventLog::open(std::uint64_t generation)
{
    // Closing comes first, so the previous connection's log counts among the older ones and a
    // failure below leaves no file open.
    close();
    if (!m_directory)
        return false;
    if (!QDir().mkpath(*m_directory)) {
        qCWarning(lcXboxRTCEventLog).noquote()
            << "Unable to create the Xbox RTC event log folder:" << logging::privateValue(*m_directory);
        return false;
    }
    // Failing to prune is no reason to lose the new log, so opening goes on.
    if (!pruneOlderLogs())
        qCWarning(lcXboxRTCEventLog) << "Unable to remove an old Xbox RTC event log";

    const QString path = QDir(*m_directory).filePath(fileName(m_now(), m_makeIdentifier()));
    auto file = std::make_unique<QFile>(path);
    // Unbuffered, so that a failed write shows at the append that caused it.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        qCWarning(lcXboxRTCEventLog).noquote()
            << "Unable to open an Xbox RTC event log:" << logging::privateValue(file->errorString());
        return false;
    }
    // Set only once the file is open, so these members never describe a file that failed to open.
    m_fileHandle = std::move(file);
    m_activeURL = path;
    m_writtenByteCount = 0;
    m_loggedGeneration = generation;
    return true;
}

void XboxCloudRedactedRTCEventLog::append(XboxCloudRTCEvent event)
{
    if (!m_fileHandle)
        return;
    const QByteArray line = encodedLine(event, m_now());
    // A line that lands exactly on the limit still fits. With a limit of 100 bytes, a first line
    // of 63 is written; a second would reach 126, so it is dropped and the file closed. Shorter
    // events after that are dropped too, which keeps the log free of gaps.
    if (m_writtenByteCount + line.size() > m_maximumFileBytes) {
        close();
        return;
    }
    const qint64 written = m_fileHandle->write(line);
    if (written != line.size()) {
        // A short write leaves a torn line; nothing more goes after it.
        const QString error = m_fileHandle->errorString();
        // The error text is copied beforehand because closing destroys the file object.
        close();
        logAppendFailure(error);
        return;
    }
    m_writtenByteCount += written;
}

void XboxCloudRedactedRTCEventLog::close()
{
    if (m_fileHandle) {
        m_fileHandle->flush();
        // The descriptor is valid only while the file is open, so the sync to storage has to come
        // before the close. With no file open, only the fields are cleared, so repeated calls do
        // no harm.
        const int descriptor = m_fileHandle->handle();
        if (descriptor >= 0)
            (void)::fsync(descriptor);
        m_fileHandle->close();
    }
    m_fileHandle.reset();
    m_activeURL.reset();
    m_loggedGeneration.reset();
    m_writtenByteCount = 0;
}

} // namespace veltrana::xbox
