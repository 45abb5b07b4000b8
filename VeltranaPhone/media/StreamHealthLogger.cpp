/*
 * Turns a stream's statistics samples into lines of text and appends them to a file without
 * blocking the caller on the disk. start() opens the file, takes the counter baseline and writes
 * the header; recordSample() and logEvent() then add lines until stop() closes it. Lines are built
 * on the calling thread and passed as bytes to the writer's serial queue, so they reach the file
 * in call order. An existing writer is what marks a log as open: without one, samples and events
 * are dropped.
 */
#include "VeltranaPhone/media/StreamHealthLogger.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/core/Worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cmath>

namespace veltrana {

// The open log file and the queue its writes and close run on, in call order.
class HealthLogWriter
{
public:
    explicit HealthLogWriter(std::shared_ptr<QFile> file)
        : m_file(std::move(file)), m_queue(QStringLiteral("com.veltrana.stream-health-log"))
    {
    }
    // After stop() this is the second close of the same file, which QFile treats as a no-op.
    ~HealthLogWriter() { close(); } // the queue drains before its thread ends

    void write(const QString &text)
    {
        // The task owns a share of the file and the finished UTF-8 bytes, so it touches neither
        // the writer nor the caller's string when it runs later.
        m_queue.dispatch([file = m_file, bytes = text.toUtf8()] {
            // A write queued behind a close finds the file shut and does nothing. Seeking to the
            // current size first makes each write an append.
            if (file->isOpen() && file->seek(file->size()))
                (void)file->write(bytes), (void)file->flush(); // a row is on disk even if the app dies next
        });
    }
    void close()
    {
        m_queue.dispatch([file = m_file] { file->close(); });
    }
    [[nodiscard]] QString path() const { return m_file->fileName(); }

private:
    std::shared_ptr<QFile> m_file;
    SerialQueue m_queue;
};

// The order is a contract with the row built in recordSample(): 33 names here, 33 cells there,
// matched by position alone. Add, move or remove a column in both places, or the values after it
// land under the wrong heading.
const QStringList StreamHealthLogger::columns{
    QStringLiteral("time"), QStringLiteral("elapsed_s"), QStringLiteral("fps"), QStringLiteral("game_fps"),
    QStringLiteral("width"), QStringLiteral("height"), QStringLiteral("bitrate_mbps"), QStringLiteral("available_mbps"),
    QStringLiteral("loss_pct"), QStringLiteral("rtt_ms"), QStringLiteral("jitter_ms"), QStringLiteral("jitter_buffer_ms"),
    QStringLiteral("jitter_target_ms"), QStringLiteral("decode_ms"), QStringLiteral("processing_ms"), QStringLiteral("dropped"),
    QStringLiteral("freezes"), QStringLiteral("freeze_ms"), QStringLiteral("nack"), QStringLiteral("pli"),
    QStringLiteral("retransmits"), QStringLiteral("decoder"), QStringLiteral("display_hz"), QStringLiteral("ui_max_gap_ms"),
    QStringLiteral("thermal"), QStringLiteral("low_power"), QStringLiteral("decoder_errors"), QStringLiteral("decoder_rebuilds"),
    QStringLiteral("decoder_reuses"), QStringLiteral("decoder_malfunctions"), QStringLiteral("renderer_failures"),
    QStringLiteral("renderer_flushes"), QStringLiteral("software_frames")};

namespace {

// With the new log this makes ten files at most after a start, provided the removals succeed.
constexpr int logsKeptBeforeNew = 9;

QString folderFor(const QString &caches) { return caches + QStringLiteral("/StreamHealth"); }

// NaN and infinity become an empty cell, so a missing figure can't be mistaken for a zero.
// QString::number ignores the user's locale, so the decimal sign is a point and never a comma that
// would split the cell: 59.96 with one decimal gives "60.0".
QString fixed(double value, int decimals)
{
    return std::isfinite(value) ? QString::number(value, 'f', decimals) : QString();
}

// Taken names get "-2", "-3", … so a second stream within one second never truncates the first's log.
std::shared_ptr<QFile> createExclusively(const QString &folder, const QString &stem)
{
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString name = attempt == 1 ? stem + QStringLiteral(".csv") : QStringLiteral("%1-%2.csv").arg(stem).arg(attempt);
        auto file = std::make_shared<QFile>(QDir(folder).filePath(name));
        // NewOnly makes the check for a taken name and the creation a single step, so an existing
        // log can't be opened and emptied by accident.
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return file;
        // The open failed though the name is free, so the cause lies elsewhere, such as a folder
        // that can't be written; trying further names would not help.
        if (!file->exists())
            return nullptr;
    }
    return nullptr;
}

} // namespace

StreamHealthLoggerEnvironment StreamHealthLoggerEnvironment::system()
{
    // Qt reports a missing cache location as an empty string; it becomes an absent value here,
    // which start() answers with a logged failure and logFileURLs() with an empty list.
    const QString caches = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return {caches.isEmpty() ? std::nullopt : std::optional<QString>(caches), [] { return QDateTime::currentDateTimeUtc(); }, QTimeZone::systemTimeZone(),
            std::make_shared<SysfsDeviceConditions>(), [] { return StreamHealthCounters::snapshot(); }};
}

StreamHealthLogger::StreamHealthLogger(StreamHealthLoggerEnvironment environment, QObject *parent)
    : QObject(parent), m_environment(std::move(environment))
{
}

StreamHealthLogger::~StreamHealthLogger() = default;

StreamHealthLogger &StreamHealthLogger::shared()
{
    static StreamHealthLogger *logger = new StreamHealthLogger(StreamHealthLoggerEnvironment::system());
    return *logger;
}

std::optional<QString> StreamHealthLogger::currentFilePath() const
{
    return m_writer ? std::optional<QString>(m_writer->path()) : std::nullopt;
}

QString StreamHealthLogger::timeOfDay(const QDateTime &time) const
{
    return time.toTimeZone(m_environment.timeZone).toString(QStringLiteral("HH:mm:ss"));
}

// Rounds to the nearest whole second: 1499 ms gives "1" and 1500 ms gives "2". The figure comes
// from the environment's clock, so a wall clock set back during a stream lowers it.
QString StreamHealthLogger::elapsedSeconds(const QDateTime &time) const
{
    if (!m_sessionStartedAt)
        return QStringLiteral("0");
    return QString::number(std::lround(double(m_sessionStartedAt->msecsTo(time)) / 1000.0));
}

void StreamHealthLogger::start(QStringList contextLines, int frameRate)
{
    // Ends the previous log before anything can fail. If a step below does fail, no writer is left
    // and the stream simply runs without a log.
    stop();
    const QDateTime startedAt = m_environment.now();
    const QString stem = QStringLiteral("stream-health_")
        + startedAt.toTimeZone(m_environment.timeZone).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    const auto fail = [](const QString &reason) {
        qCCritical(lcStreamHealth).noquote() << "Could not create stream health log:" << reason;
    };
    if (!m_environment.caches || !QDir().mkpath(folderFor(*m_environment.caches)))
        return fail(QStringLiteral("The folder could not be created."));
    // Pruning comes before the new file exists, so the new log is neither counted nor at risk of
    // removal.
    pruneStreamHealthLogs(m_environment.caches);
    std::shared_ptr<QFile> file = createExclusively(folderFor(*m_environment.caches), stem);
    if (!file)
        return fail(QStringLiteral("The file could not be created."));

    m_writer = std::make_unique<HealthLogWriter>(file);
    m_sessionStartedAt = startedAt;
    // The counters run on across streams; the rows show only what was added after this point. With
    // 7 errors here and 9 at a later sample, that row says 2.
    m_baseline = m_environment.counters();
    // Forgetting both states keeps the first sample from reporting a change against the previous
    // stream's last one.
    m_lastThermalState.reset();
    m_lastLowPowerMode.reset();

    QStringList header{QStringLiteral("# Quorvane stream health log"),
                       QStringLiteral("# started ") + startedAt.toUTC().toString(Qt::ISODate),
                       QStringLiteral("# build Release")};
    for (const QString &line : contextLines)
        header << QStringLiteral("# ") + line;
    header << columns.join(QLatin1Char(','));
    m_writer->write(header.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    m_displayMonitor.start(frameRate);
    qCInfo(lcStreamHealth).noquote() << "Stream health log started:" << QFileInfo(file->fileName()).fileName();
}

// Needs an open writer, which the callers check. The three texts are filled in by one arg() call,
// so a "%1" inside the event text stays as it is. The leading "#" sets the line apart from the
// data rows.
void StreamHealthLogger::writeEvent(const QString &text)
{
    const QDateTime now = m_environment.now();
    m_writer->write(QStringLiteral("# %1 %2 s: %3\n").arg(timeOfDay(now), elapsedSeconds(now), text));
}

void StreamHealthLogger::logEvent(const QString &text)
{
    if (m_writer)
        writeEvent(text);
}

// Works in both directions: it writes a row from the statistics and also fills in their device
// part, which stays untouched while no log is open.
void StreamHealthLogger::recordSample(StreamStats &stats)
{
    if (!m_sessionStartedAt || !m_writer)
        return;
    const QString thermal = m_environment.conditions->thermalState();
    const bool lowPower = m_environment.conditions->lowPowerMode();
    // The first sample has nothing to compare with and only stores its states. Changes are written
    // before the row, so an event line stands above the first row that shows the new state.
    if (m_lastThermalState && *m_lastThermalState != thermal)
        writeEvent(QStringLiteral("thermal state %1 -> %2").arg(*m_lastThermalState, thermal));
    if (m_lastLowPowerMode && *m_lastLowPowerMode != lowPower)
        writeEvent(lowPower ? QStringLiteral("Low Power Mode on") : QStringLiteral("Low Power Mode off"));
    m_lastThermalState = thermal;
    m_lastLowPowerMode = lowPower;

    const StreamHealthCounterValues counters = m_environment.counters().since(m_baseline);
    // Filled by position: rebuilds come before errors here, while the CSV row has errors first.
    // Both are plain integers, so a swap would compile without complaint.
    stats.device = StreamDeviceHealth{m_displayMonitor.measuredHz(), m_displayMonitor.maxGapMs(), thermal, lowPower,
                                      counters.decoderSessionRebuilds, counters.decoderOutputErrors,
                                      counters.rendererFailures, counters.softwareDecodedFrames};

    const QDateTime now = m_environment.now();
    QString decoder = stats.decoderImplementation;
    // Cells are not quoted, so a comma in the name would shift every later column by one.
    decoder.replace(QLatin1Char(','), QLatin1Char(' '));
    const QStringList row{timeOfDay(now),
                          elapsedSeconds(now),
                          fixed(stats.fps, 1),
                          fixed(stats.gameFps, 1),
                          QString::number(stats.resolutionWidth),
                          QString::number(stats.resolutionHeight),
                          fixed(double(stats.bitrateKbps) / 1000.0, 1),
                          fixed(double(stats.availableIncomingBitrateKbps) / 1000.0, 1),
                          fixed(stats.packetLossPercent, 2),
                          fixed(stats.rttMs, 1),
                          fixed(stats.jitterMs, 1),
                          fixed(stats.jitterBufferDelayMs, 1),
                          fixed(stats.jitterBufferTargetDelayMs, 1),
                          fixed(stats.decodeTimeMs, 2),
                          fixed(stats.processingDelayMs, 2),
                          QString::number(stats.framesDropped),
                          QString::number(stats.freezeCount),
                          fixed(stats.freezeDurationMs, 0),
                          QString::number(stats.nackCount),
                          QString::number(stats.pliCount),
                          QString::number(stats.retransmittedPackets),
                          decoder,
                          fixed(m_displayMonitor.measuredHz(), 1),
                          fixed(m_displayMonitor.maxGapMs(), 1),
                          thermal,
                          lowPower ? QStringLiteral("1") : QStringLiteral("0"),
                          QString::number(counters.decoderOutputErrors),
                          QString::number(counters.decoderSessionRebuilds),
                          QString::number(counters.decoderFormatReuses),
                          QString::number(counters.decoderMalfunctions),
                          QString::number(counters.rendererFailures),
                          QString::number(counters.rendererFlushes),
                          QString::number(counters.softwareDecodedFrames)};
    m_writer->write(row.join(QLatin1Char(',')) + QLatin1Char('\n'));
}

// Can be called with no log open. The closing event has to be queued before the close, because
// writes behind it are dropped; the start time must also still be set then, or the event would
// show 0 seconds.
void StreamHealthLogger::stop()
{
    m_displayMonitor.stop();
    if (m_writer) {
        writeEvent(QStringLiteral("stream ended"));
        m_writer->close();
    }
    m_writer.reset();
    m_sessionStartedAt.reset();
}

QList<QUrl> StreamHealthLogger::logFileURLs(const std::optional<QString> &caches)
{
    if (!caches)
        return {};
    const QDir folder(folderFor(*caches));
    // QDir's name filters ignore letter case; only names that end exactly in ".csv" are ours.
    QFileInfoList files;
    for (const QFileInfo &file : folder.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort)) {
        if (file.suffix() == QLatin1String("csv"))
            files << file;
    }
    // Files with equal modification times keep the order in which the folder listed them.
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.lastModified() > b.lastModified();
    });
    QList<QUrl> urls;
    for (const QFileInfo &file : files)
        urls << QUrl::fromLocalFile(file.absoluteFilePath());
    return urls;
}

void StreamHealthLogger::pruneStreamHealthLogs(const std::optional<QString> &caches)
{
    const QList<QUrl> urls = logFileURLs(caches);
    // The list is newest first, so the tail holds the oldest logs: of 12 files, those at indexes
    // 9, 10 and 11 go. A file that can't be removed is left, and the next start tries again.
    for (qsizetype index = logsKeptBeforeNew; index < urls.size(); ++index)
        (void)QFile::remove(urls[index].toLocalFile());
}

} // namespace veltrana
