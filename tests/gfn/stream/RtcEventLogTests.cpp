/*
 * Checks the life of RTC event log files: their names, size limit, pruning, and the starting and
 * stopping of a log on a connection. The free functions are tested first with fixed dates and real
 * files in temporary folders. The fixture then runs RtcEventLog with a set clock, counted UUIDs
 * and a fake connection that records what it is asked to do. File dates are set explicitly,
 * because pruning decides by them.
 */
#include "VeltranaPhone/gfn/stream/RtcEventLog.h"
#include "VeltranaPhone/gfn/stream/RtcEventLogError.h"
#include "VeltranaPhone/gfn/stream/RtcEventLogRetention.h"

#include "tests/support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace veltrana {
namespace {

// Only the event-log calls matter here; the rest of the connection is never used.
class EventLogPeerConnection : public rtc::PeerConnection
{
public:
    void setObserver(rtc::PeerConnectionObserver *) override {}
    QCoro::Task<> setRemoteDescription(rtc::SessionDescription) override { co_return; }
    QCoro::Task<> setLocalDescription(rtc::SessionDescription) override { co_return; }
    QCoro::Task<rtc::SessionDescription> createOffer() override { co_return {}; }
    QCoro::Task<rtc::SessionDescription> createAnswer() override { co_return {}; }
    QCoro::Task<> addIceCandidate(rtc::IceCandidate) override { co_return; }
    QCoro::Task<rtc::StatsReport> getStats() override { co_return {}; }
    QCoro::Task<rtc::StatsReport> getVideoReceiverStats() override { co_return {}; }
    [[nodiscard]] std::optional<rtc::SessionDescription> localDescription() const override { return {}; }
    [[nodiscard]] std::optional<rtc::SessionDescription> remoteDescription() const override { return {}; }
    [[nodiscard]] rtc::SignalingState signalingState() const override { return {}; }
    [[nodiscard]] rtc::IceConnectionState iceConnectionState() const override { return {}; }
    [[nodiscard]] rtc::PeerConnectionState connectionState() const override { return {}; }
    [[nodiscard]] std::shared_ptr<rtc::DataChannel> createDataChannel(std::string, rtc::DataChannelInit) override
    {
        return nullptr;
    }
    void addTransceiver(rtc::MediaKind, rtc::TransceiverDirection) override {}
    [[nodiscard]] std::shared_ptr<rtc::LocalAudioTrack> addMicrophoneTrack(std::string) override { return nullptr; }
    // Records the request before answering, so a refused start is counted too. An accepted one
    // creates an empty file, which lets a test see the new log in the folder listing.
    bool startRtcEventLog(std::string path, std::int64_t maxBytes) override
    {
        starts.emplace_back(QString::fromStdString(path), maxBytes);
        if (accept)
            QFile(QString::fromStdString(path)).open(QIODevice::WriteOnly);
        return accept;
    }
    void stopRtcEventLog() override { ++stops; }
    void close() override {}

    // Set to false to play a layer that refuses to write a log.
    bool accept = true;
    // Path and size limit in bytes of the requested logs, in call order.
    std::vector<std::pair<QString, std::int64_t>> starts;
    int stops = 0;
};

TEST(RtcEventLog, sizeLimitHasAOneMebibyteFloor)
{
    // The floor is 1024 * 1024 = 1,048,576 bytes. Zero and negative requests are raised to it,
    // while one byte above it already passes unchanged.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {0, 1'048'576}, {-5, 1'048'576}, {1'048'576, 1'048'576}, {1'048'577, 1'048'577}, {15'728'640, 15'728'640}};
    for (const auto &[requested, limit] : cases)
        EXPECT_EQ(rtcEventLogSizeLimit(requested), limit) << requested;
}

TEST(RtcEventLog, fileNameCarriesTheUtcStartWithHyphensAndTheUpperCaseUuid)
{
    const QUuid id("{0f8fad5b-d9cb-469f-a165-70867728950e}");
    // The 250 milliseconds must not show up in the name.
    const QDateTime utc(QDate(2025, 1, 31), QTime(18, 4, 5, 250), Qt::UTC);
    EXPECT_EQ(rtcEventLogFileName(utc, id), "rtc-2025-01-31T18-04-05Z-0F8FAD5B-D9CB-469F-A165-70867728950E.log");
    // The same instant written as 19:04:05 at +01:00. The name is built from UTC, so both give the
    // same text.
    const QDateTime berlin = utc.toOffsetFromUtc(3600);
    EXPECT_EQ(rtcEventLogFileName(berlin, id), rtcEventLogFileName(utc, id));
}

// Dates that differ in the minute alone, so a larger number is a newer file. The minute has to
// stay within 0 to 59, or the time is invalid.
QDateTime at(int minute) { return QDateTime(QDate(2026, 3, 1), QTime(10, minute), Qt::UTC); }

TEST(RtcEventLog, retentionKeepsTheNewestByModificationThenCreationDate)
{
    // An entry is a name, a modification date and a creation date, where {} means the date is
    // unknown. The names to remove are expected from newest to oldest.
    struct Case
    {
        const char *name;
        std::vector<RtcEventLogEntry> entries;
        int keep;
        QStringList removed;
    };
    // In the second case "created" counts as minute 5 by its creation date and "new" as minute 4,
    // since its modification date goes before its creation date at minute 0. Keeping two leaves
    // "old" to remove. A negative count acts like zero.
    const Case cases[] = {
        {"four dated files",
         {{"b", at(2), {}}, {"d", at(4), {}}, {"a", at(1), {}}, {"c", at(3), {}}}, 2, {"b", "a"}},
        {"creation date stands in",
         {{"old", at(1), {}}, {"created", {}, at(5)}, {"new", at(4), at(0)}}, 2, {"old"}},
        {"undated is oldest", {{"undated", {}, {}}, {"x", at(1), {}}, {"y", at(2), {}}}, 2, {"undated"}},
        {"undated kept when few", {{"undated", {}, {}}, {"x", at(1), {}}}, 2, {}},
        {"nothing to lose", {{"x", at(1), {}}}, 2, {}},
        {"negative keeps none", {{"x", at(1), {}}, {"y", at(2), {}}}, -1, {"y", "x"}},
        {"equal dates keep listing order", {{"p", at(1), {}}, {"q", at(1), {}}, {"r", at(1), {}}}, 1, {"q", "r"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rtcEventLogEntriesToRemove(c.entries, c.keep), c.removed) << c.name;
}

// Sets access and modification time to the same whole second. A failed ASSERT leaves this helper
// alone; the calling test runs on, marked as failed.
void setModified(const QString &path, const QDateTime &modified)
{
    const timespec stamp{time_t(modified.toSecsSinceEpoch()), 0};
    const timespec times[2] = {stamp, stamp};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

void writeFile(const QString &path, const QDateTime &modified)
{
    {
        // The inner block closes the file before its date is set. Buffered data written out on
        // closing would otherwise move the date to the present.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    setModified(path, modified);
}

// Lists folders and hidden entries as well, sorted by name, so a test can compare the complete
// content.
QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

TEST(RtcEventLog, pruningDeletesOlderFilesAndFoldersButNotHiddenOnes)
{
    QTemporaryDir root;
    const QString folder = root.filePath("RTCEventLogs");
    ASSERT_TRUE(QDir().mkpath(folder + "/old-folder/inner"));
    writeFile(folder + "/old-folder/inner/f", at(0));
    // mkpath left the folder with the current time, which would make it one of the newest entries.
    setModified(folder + "/old-folder", at(0));
    writeFile(folder + "/rtc-1.log", at(1));
    writeFile(folder + "/rtc-2.log", at(2));
    writeFile(folder + "/notes.txt", at(3));
    writeFile(folder + "/rtc-4.log", at(4));
    writeFile(folder + "/.hidden", at(0));
    // The two newest visible entries are notes.txt and rtc-4.log, so a file counts whatever its
    // name. The older folder goes although it is not empty, and the hidden file stays although it
    // is as old.
    pruneRtcEventLogs(folder, 2);
    EXPECT_EQ(namesIn(folder), (QStringList{".hidden", "notes.txt", "rtc-4.log"}));
    // A second run with the limit already met removes nothing more.
    pruneRtcEventLogs(folder, 2);
    EXPECT_EQ(namesIn(folder), (QStringList{".hidden", "notes.txt", "rtc-4.log"}));
}

TEST(RtcEventLog, pruningAMissingFolderFailsAsAListingError)
{
    QTemporaryDir root;
    try {
        pruneRtcEventLogs(root.filePath("absent"), 2);
        // Reached when the call returns without throwing.
        FAIL() << "no error";
    } catch (const RtcEventLogError &error) {
        EXPECT_EQ(error.kind(), RtcEventLogError::Kind::listingFailed);
        EXPECT_STREQ(error.what(), "The RTC event log folder could not be listed.");
    }
}

// Member order matters here: root has to exist before log takes its path, and the two lambdas read
// now and uuidCount through this. Members are destroyed in reverse, so the temporary folder is
// deleted after log and connection are gone.
struct EventLogFixture : ::testing::Test
{
    QTemporaryDir root;
    QDateTime now = QDateTime(QDate(2025, 1, 31), QTime(18, 4, 5), Qt::UTC);
    int uuidCount = 0;
    RtcEventLog log{root.path(), [this] { return now; },
                    [this] { return QUuid(QStringLiteral("{00000000-0000-0000-0000-%1}").arg(++uuidCount, 12, 10, QLatin1Char('0'))); }};
    EventLogPeerConnection connection;
    QString folder() const { return root.filePath("RTCEventLogs"); }
};

TEST_F(EventLogFixture, startCreatesTheFolderAndHandsTheLayerPathAndLimit)
{
    // The folder does not exist yet, and the limit of 0 is raised to the one-mebibyte floor.
    const auto path = log.start(&connection, 0);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, folder() + "/rtc-2025-01-31T18-04-05Z-00000000-0000-0000-0000-000000000001.log");
    ASSERT_EQ(connection.starts.size(), 1u);
    EXPECT_EQ(connection.starts[0], std::make_pair(*path, std::int64_t(1'048'576)));
    EXPECT_EQ(log.currentPath(), path);
    EXPECT_EQ(connection.stops, 0) << "nothing was being written yet";

    // Without a limit the default applies, 15 * 1,048,576 = 15,728,640 bytes.
    log.start(&connection);
    EXPECT_EQ(connection.stops, 1) << "the earlier log is stopped first";
    EXPECT_EQ(connection.starts.back().second, 15'728'640);
}

TEST_F(EventLogFixture, eachStartLeavesTheTwoNewestOlderLogsAndTheNewOne)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    for (int minute = 1; minute <= 4; ++minute)
        writeFile(folder() + QStringLiteral("/rtc-old-%1.log").arg(minute), at(minute));
    // Three files remain, so the two that pruning keeps are counted among the old logs and the new
    // one comes on top. Digits sort before letters, which puts the new name first.
    const auto path = log.start(&connection);
    ASSERT_TRUE(path);
    EXPECT_EQ(namesIn(folder()), (QStringList{QFileInfo(*path).fileName(), "rtc-old-3.log", "rtc-old-4.log"}));
}

TEST_F(EventLogFixture, noLogWithoutConnectionCacheFolderUsableFolderOrTheLayersConsent)
{
    EXPECT_FALSE(log.start(nullptr));

    // Without a cache folder there is nowhere to put a log, and the connection is not asked.
    RtcEventLog noCaches(std::nullopt, [this] { return now; }, [] { return QUuid::createUuid(); });
    EXPECT_FALSE(noCaches.start(&connection));
    EXPECT_TRUE(connection.starts.empty());

    // The cache folder is a plain file: the log folder cannot be made inside it.
    writeFile(root.filePath("file-as-caches"), at(0));
    RtcEventLog blocked(root.filePath("file-as-caches"), [this] { return now; }, [] { return QUuid::createUuid(); });
    EXPECT_FALSE(blocked.start(&connection));
    EXPECT_TRUE(connection.starts.empty());

    connection.accept = false;
    EXPECT_FALSE(log.start(&connection));
    // The refused start is the first one to reach the connection; the attempts before it gave up
    // earlier.
    EXPECT_EQ(connection.starts.size(), 1u);
    // A refused log must not be remembered, or a later stop would act on a log that was not
    // started.
    EXPECT_FALSE(log.currentPath());
}

TEST_F(EventLogFixture, preparedPathsPruneButStartNothing)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    for (int minute = 1; minute <= 3; ++minute)
        writeFile(folder() + QStringLiteral("/rtc-old-%1.log").arg(minute), at(minute));
    // The returned path is just a name so far: the listing below shows the two kept logs and no
    // new file.
    const auto path = log.prepareLogPath();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->startsWith(folder() + "/rtc-2025-01-31T18-04-05Z-"));
    EXPECT_EQ(namesIn(folder()), (QStringList{"rtc-old-2.log", "rtc-old-3.log"}));
    EXPECT_TRUE(connection.starts.empty());
    EXPECT_FALSE(log.currentPath());
}

TEST_F(EventLogFixture, stopStopsTheLayerOnceAndForgetsThePath)
{
    // With no log running, stop does not reach the connection.
    log.stop(&connection);
    EXPECT_EQ(connection.stops, 0);
    ASSERT_TRUE(log.start(&connection));
    // Without a connection the path is still forgotten, so the next start has no earlier log to
    // stop.
    log.stop(nullptr);
    EXPECT_FALSE(log.currentPath());
    ASSERT_TRUE(log.start(&connection));
    log.stop(&connection);
    log.stop(&connection);
    // Four stops and two starts reach the layer with a single stop: the one made with a connection
    // while a log was running.
    EXPECT_EQ(connection.stops, 1);
    EXPECT_FALSE(log.currentPath());
}

} // namespace
} // namespace veltrana
