/*
 * Tests the event log of a WebRTC connection, along with the event names it writes and the
 * statistics samples and sampler beside it. The log is driven in the order it needs: open() picks
 * a file in the folder and prunes old ones, append() adds one JSON line with an event and a time,
 * and close() ends it. Without an open file append() does nothing. A virtual clock supplies time
 * and identifiers, which makes names and contents predictable, and the fixture keeps its files in
 * a temporary folder.
 */
#include "VeltranaPhone/xbox/stream/XboxCloudRTCStats.h"
#include "VeltranaPhone/xbox/stream/XboxCloudRedactedRTCEventLog.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/core/VirtualClock.h"

#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>

using namespace veltrana;
using namespace veltrana::xbox;

namespace {

class RTCEventLogTest : public ::testing::Test
{
protected:
    // Giving no directory means the fixture's own folder, so a log that really has none cannot be
    // made here and is constructed directly where it is needed.
    std::unique_ptr<XboxCloudRedactedRTCEventLog> make(qint64 maximumBytes = xboxRTCEventLogMaximumFileBytes,
                                                       std::optional<QString> directory = std::nullopt)
    {
        const TimeSource time = clock.timeSource();
        return std::make_unique<XboxCloudRedactedRTCEventLog>(directory ? directory : logFolder(), maximumBytes,
                                                              xboxRTCEventLogRetainedFileCount, time.now, time.uuid);
    }

    [[nodiscard]] QString logFolder() const { return root.filePath(QStringLiteral("XboxRTCEventLogs")); }

    // A file that cannot be opened reads as empty, so the comparison in the test fails and not the
    // helper.
    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Sorted by name, which for the logs is also by age, as their names carry the UTC time after a
    // fixed prefix. QDir::System adds entries that are not regular files, such as a link to a
    // device.
    [[nodiscard]] QStringList logFiles() const
    {
        return QDir(logFolder()).entryList(QDir::Files | QDir::System, QDir::Name);
    }

    // Made anew for each test and removed with its contents afterwards, so no log is left over to
    // disturb the count in the next one.
    QTemporaryDir root;
    VirtualClock clock;
};

// Collects this process's log messages while it lives.
class LogMessages
{
public:
    // Qt takes a plain function as handler, so the object is reached through one static pointer.
    // That allows one collector at a time, as a second would take the messages of the first. The
    // handler replaced here is kept for the destructor to put back.
    LogMessages() : m_previous(qInstallMessageHandler(&LogMessages::handle)) { active() = this; }
    ~LogMessages()
    {
        // The old handler goes back first, so new messages no longer come to handle() when the
        // pointer is cleared.
        qInstallMessageHandler(m_previous);
        active() = nullptr;
    }
    QStringList messages;

private:
    static LogMessages *&active()
    {
        static LogMessages *current = nullptr;
        return current;
    }
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        // Messages are stored and not passed on to the previous handler, so they do not show in
        // the test output while a collector lives.
        if (active())
            active()->messages.push_back(message);
    }
    QtMessageHandler m_previous;
};

} // namespace

TEST(XboxRTCEvent, RawValuesRoundTripExactly)
{
    // These strings end up in the log lines, so a changed spelling changes the file format.
    const std::vector<std::pair<XboxCloudRTCEvent, QString>> table{
        {XboxCloudRTCEvent::connectionFailed, QStringLiteral("connection_failed")},
        {XboxCloudRTCEvent::connectionStarted, QStringLiteral("connection_started")},
        {XboxCloudRTCEvent::connectionStopped, QStringLiteral("connection_stopped")},
        {XboxCloudRTCEvent::mediaConnected, QStringLiteral("media_connected")},
        {XboxCloudRTCEvent::negotiationCompleted, QStringLiteral("negotiation_completed")},
        {XboxCloudRTCEvent::peerPrepared, QStringLiteral("peer_prepared")},
    };
    for (const auto &[event, raw] : table) {
        EXPECT_EQ(rawValue(event), raw);
        EXPECT_EQ(rtcEventFromRawValue(raw), event);
    }
    // Matching is exact: a null string, another case and a trailing space are all refused.
    for (const QString &bad : {QString(), QStringLiteral("Media_Connected"), QStringLiteral("media_connected ")})
        EXPECT_EQ(rtcEventFromRawValue(bad), std::nullopt) << bad.toStdString();
}

TEST_F(RTCEventLogTest, WritesNothingWithoutAnOpenFile)
{
    auto log = make();
    log->append(XboxCloudRTCEvent::connectionStarted);
    EXPECT_EQ(log->writtenByteCount(), 0);
    // Neither making the log nor appending to it creates the folder; that is left to open().
    EXPECT_FALSE(QDir(logFolder()).exists());
    log->close();
    // A second close() has nothing to end and must do no harm.
    log->close();
    EXPECT_FALSE(log->hasOpenFile());
    EXPECT_EQ(log->activeURL(), std::nullopt);

    // No cache folder: the log simply never opens.
    auto nowhere = std::make_unique<XboxCloudRedactedRTCEventLog>(std::nullopt, 100, 2, clock.timeSource().now,
                                                                  clock.timeSource().uuid);
    EXPECT_FALSE(nowhere->open(1));
    nowhere->append(XboxCloudRTCEvent::connectionStarted);
    EXPECT_FALSE(nowhere->hasOpenFile());
}

TEST_F(RTCEventLogTest, WritesOneRedactedJSONLinePerEvent)
{
    auto log = make();
    ASSERT_TRUE(log->open(7));
    EXPECT_EQ(log->loggedGeneration(), 7u);
    const QString path = *log->activeURL();
    EXPECT_TRUE(path.startsWith(logFolder()));
    log->append(XboxCloudRTCEvent::peerPrepared);
    clock.advance(std::chrono::milliseconds(1500)); // the fraction must not appear
    log->append(XboxCloudRTCEvent::mediaConnected);
    log->close();
    EXPECT_FALSE(log->hasOpenFile());
    // The count belongs to the open file, so it is back at 0 here although the file holds two
    // lines.
    EXPECT_EQ(log->writtenByteCount(), 0);

    const QByteArray written = contents(path);
    EXPECT_EQ(written, QByteArray("{\"event\":\"peer_prepared\",\"timestamp\":\"2026-01-01T00:00:00Z\"}\n"
                                  "{\"event\":\"media_connected\",\"timestamp\":\"2026-01-01T00:00:01Z\"}\n"));
    for (const QByteArray &line : written.split('\n')) {
        // The text ends in a newline, so split() gives an empty last piece that is not a record.
        if (line.isEmpty())
            continue;
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        // Exactly these two keys are allowed; a further field could carry details of the
        // connection into the file.
        EXPECT_EQ(record.keys(), (QStringList{QStringLiteral("event"), QStringLiteral("timestamp")}));
    }
}

TEST_F(RTCEventLogTest, TheSizeLimitIsNeverCrossed)
{
    // A media_connected line is 63 bytes with its newline, so the limits tried are 126 and 125. At
    // 125 the first line fits, but the second would make 126, so it is left out and the file keeps
    // 63. Measuring the line keeps the table right if the format changes.
    const qint64 line = XboxCloudRedactedRTCEventLog::encodedLine(XboxCloudRTCEvent::mediaConnected, clock.now()).size();
    // A line that fills the file exactly is written; one byte less and that line closes the file.
    const std::vector<std::pair<qint64, qint64>> table{{2 * line, 2 * line}, {2 * line - 1, line}};
    for (const auto &[limit, expected] : table) {
        SCOPED_TRACE(limit);
        auto log = make(limit);
        ASSERT_TRUE(log->open(1));
        const QString path = *log->activeURL();
        log->append(XboxCloudRTCEvent::mediaConnected);
        log->append(XboxCloudRTCEvent::mediaConnected);
        // At the exact limit the file is full but still open; the next line, which no longer fits,
        // closes it.
        EXPECT_EQ(log->hasOpenFile(), limit == 2 * line);
        log->append(XboxCloudRTCEvent::mediaConnected);
        EXPECT_FALSE(log->hasOpenFile());
        // Appending after the close neither reopens the file nor adds to it, as the size below
        // confirms.
        log->append(XboxCloudRTCEvent::mediaConnected);
        EXPECT_EQ(contents(path).size(), expected);
    }
}

TEST_F(RTCEventLogTest, AFailedWriteClosesTheFileAndIsLoggedPrivately)
{
    // The file the log is about to open already stands there as a full device.
    ASSERT_TRUE(QDir().mkpath(logFolder()));
    // The name holds the time and an identifier. This draws the first identifier of the fixture's
    // clock, and a new clock gives the same first one, so the name is known before the log opens
    // it.
    const QString name = XboxCloudRedactedRTCEventLog::fileName(clock.now(), clock.timeSource().uuid());
    // On Linux /dev/full can be opened but fails each write for lack of space, so the error comes
    // from append() and not from open().
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), QDir(logFolder()).filePath(name)));
    VirtualClock fresh; // so that the log draws the same identifier
    const TimeSource time = fresh.timeSource();
    XboxCloudRedactedRTCEventLog log(logFolder(), xboxRTCEventLogMaximumFileBytes, 2, time.now, time.uuid);
    ASSERT_TRUE(log.open(1));
    // Without this match the log would be writing to an ordinary file and the failure would not
    // happen.
    ASSERT_EQ(*log.activeURL(), QDir(logFolder()).filePath(name));

    // What is checked is the log's own marking, not the caller's debug setting.
    const bool wasVisible = logging::privateValuesVisible();
    logging::setPrivateValuesVisible(false);
    // A failed ASSERT leaves the test early, so the setting is put back by a guard and not by a
    // last statement.
    const auto restore = qScopeGuard([wasVisible] { logging::setPrivateValuesVisible(wasVisible); });
    // Starts after open(), so only what append() reports is counted.
    LogMessages captured;
    log.append(XboxCloudRTCEvent::connectionStarted);
    EXPECT_FALSE(log.hasOpenFile());
    EXPECT_EQ(log.writtenByteCount(), 0);
    ASSERT_EQ(captured.messages.size(), 1);
    EXPECT_EQ(captured.messages.front(), QStringLiteral("Unable to append redacted Xbox RTC event log: <private>"));
    // The file is closed by now, so this is ignored in silence: a full disk gives one message, not
    // one for each event.
    log.append(XboxCloudRTCEvent::connectionStopped);
    EXPECT_EQ(captured.messages.size(), 1);
}

TEST_F(RTCEventLogTest, OpeningKeepsOnlyTheNewestLogs)
{
    ASSERT_TRUE(QDir().mkpath(logFolder()));
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // statement.
    QFile(QDir(logFolder()).filePath(QStringLiteral("notes.txt"))).open(QIODevice::WriteOnly);
    auto log = make();
    // The files are stamped 00:00:00 to 00:00:03, a second apart. With two retained, 02 and 03
    // remain. Each open() after the first comes while the previous file is still open, with no
    // close() between.
    for (std::uint64_t generation = 1; generation <= 4; ++generation) {
        ASSERT_TRUE(log->open(generation));
        log->append(XboxCloudRTCEvent::connectionStarted);
        clock.advance(std::chrono::seconds(1));
    }
    // Two of ours, the newest being the open one, and nothing else of the folder touched.
    const QStringList files = logFiles();
    ASSERT_EQ(files.size(), 3) << files.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(files.contains(QStringLiteral("notes.txt")));
    // notes.txt sorts before the xbox names, so the logs are at 1 and 2, the older one first.
    EXPECT_TRUE(files[1].startsWith(QStringLiteral("xbox-rtc-2026-01-01T00-00-02Z-")));
    EXPECT_TRUE(files[2].startsWith(QStringLiteral("xbox-rtc-2026-01-01T00-00-03Z-")));
    EXPECT_EQ(QDir(logFolder()).filePath(files[2]), *log->activeURL());

    // A folder that cannot be made (a file stands in its way) leaves the log closed.
    const QString blocked = root.filePath(QStringLiteral("blocked"));
    QFile(blocked).open(QIODevice::WriteOnly);
    // The folder would have to lie below a regular file, so it cannot be created and open()
    // returns false.
    auto unusable = make(100, blocked + QStringLiteral("/XboxRTCEventLogs"));
    EXPECT_FALSE(unusable->open(1));
    EXPECT_FALSE(unusable->hasOpenFile());
}

TEST(XboxRTCEventLogProduction, LivesInTheCacheFolderWithItsLimits)
{
    auto log = XboxCloudRedactedRTCEventLog::makeProduction(FileLocations{QStringLiteral("/tmp/caches"), std::nullopt});
    EXPECT_EQ(log->directory(), QStringLiteral("/tmp/caches/XboxRTCEventLogs"));
    // This is 1024 times 1024 bytes, one mebibyte.
    EXPECT_EQ(log->maximumFileBytes(), 1'048'576);
    EXPECT_EQ(log->retainedFileCount(), 2);
    EXPECT_FALSE(log->hasOpenFile());
    EXPECT_EQ(XboxCloudRedactedRTCEventLog::makeProduction(FileLocations{})->directory(), std::nullopt);
}

TEST(XboxRTCStats, UnknownAndFalseDifferAndSamplerStartsAfresh)
{
    XboxCloudRTCVideoSample unknown;
    XboxCloudRTCVideoSample notEfficient;
    // An unset value and a known false have to stay apart, or a decoder that reported nothing
    // would look like one that answered no.
    notEfficient.powerEfficientDecoder = false;
    EXPECT_NE(unknown, notEfficient);
    XboxCloudRTCAudioSample a;
    XboxCloudRTCAudioSample b;
    EXPECT_EQ(a, b);
    // The same holds for numbers: 0.0 is a reported time, not a missing one.
    b.audioPlayoutTimestampMs = 0.0;
    EXPECT_NE(a, b);

    XboxCloudRTCStatsSampler sampler;
    EXPECT_EQ(sampler.generation(), 0u);
    EXPECT_FALSE(sampler.isSampling());
    EXPECT_EQ(sampler.accumulator(), XboxCloudRTCStatsAccumulator{});
    // The generation goes from 0 to 1 while the figures are those of a new sampler.
    sampler.resetForNewConnection();
    EXPECT_EQ(sampler.generation(), 1u);
    EXPECT_EQ(sampler.accumulator().snapshot.stream, StreamStats{});
}
