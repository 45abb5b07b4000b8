/*
 * Tests the list of stream health logs: which files it offers, how it labels them and what it
 * hands to the share target. The file list comes from a callback and is taken over by
 * reloadFiles(), after which rows, label and sharing all work from that copy until the next
 * reload. A recording share target stands at the far end, so tests compare exact URLs in order.
 */
#include "VeltranaPhone/ui/stream/overlay/StreamHealthLogSection.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

class RecordingShare : public FileShare
{
public:
    void share(const QUrl &file) override { shared << file; }
    QList<QUrl> shared;
};

class HealthLogSection : public ::testing::Test
{
protected:
    // Creates a real file with a chosen modification time, since the section's labels are built
    // from that time.
    QUrl makeLog(const QString &name, const QDateTime &modified)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("time,fps\n");
        // Buffered data must reach the disk before the time is set, as a later write would move
        // the modification time to now.
        file.flush();
        file.setFileTime(modified, QFileDevice::FileModificationTime);
        file.close();
        return QUrl::fromLocalFile(path);
    }

    QTemporaryDir m_dir;
    QList<QUrl> m_files;
    std::shared_ptr<RecordingShare> m_share = std::make_shared<RecordingShare>();
    // The callback reads m_files on each call, so a test can swap the list after construction. The
    // members it uses are declared above it and therefore outlive it.
    StreamHealthLogSection m_section{[this] { return m_files; }, m_share};
    QAbstractItemModelTester m_tester{&m_section, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(HealthLogSection, NoLogsOffersNothing)
{
    m_section.reloadFiles();
    EXPECT_FALSE(m_section.hasLogs());
    EXPECT_FALSE(m_section.hasEarlierLogs());
    EXPECT_TRUE(m_section.latestText().isEmpty());
    // With an empty list this must be a quiet no-op, not an access to a first entry.
    m_section.shareLatest();
    EXPECT_TRUE(m_share->shared.isEmpty());
}

TEST_F(HealthLogSection, ListsInTheLoggersOrderAndSharesTheChosenLog)
{
    const QDateTime when(QDate(2026, 3, 1), QTime(20, 15));
    // Index 0 counts as the latest. The first two share a time, so a re-sort that is not stable
    // could swap them.
    m_files = {makeLog(QStringLiteral("stream-health_3.csv"), when),
               makeLog(QStringLiteral("stream-health_2.csv"), when), // same date: order kept
               makeLog(QStringLiteral("stream-health_1.csv"), when.addDays(-1))};
    m_section.reloadFiles();
    ASSERT_EQ(m_section.rowCount(), 3);
    EXPECT_TRUE(m_section.hasEarlierLogs());
    const QLocale locale;
    // Built from the default locale, as the label is, so the test passes whatever the machine's
    // regional settings are.
    const QString label = locale.toString(when.date(), StreamHealthLogSection::abbreviatedDateFormat(locale))
        + QLatin1Char(' ') + locale.toString(when.time(), QLocale::ShortFormat);
    EXPECT_EQ(m_section.latestText(), QStringLiteral("Latest: ") + label);
    EXPECT_EQ(m_section.data(m_section.index(1), StreamHealthLogSection::URLRole).toUrl(), m_files[1]);

    m_section.shareLatest();
    m_section.shareAt(2);
    m_section.shareAt(3); // out of range: nothing
    EXPECT_EQ(m_share->shared, (QList<QUrl>{m_files[0], m_files[2]}));
}

TEST(HealthLogLabel, TheDateIsAbbreviatedInTheLocalesOwnOrder)
{
    const QDate date(2026, 3, 1);
    const struct
    {
        QLocale locale;
        QString date;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("Mar 1, 2026")},
        {QLocale(QLocale::French, QLocale::France), QStringLiteral("1 mars 2026")},
        {QLocale(QLocale::German, QLocale::Germany), QStringLiteral("1. März 2026")},
        {QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("2026年3月1日")},
    };
    for (const auto &c : cases) {
        // Adds the locale's name to a failure message, since every case fails on the same line.
        SCOPED_TRACE(c.locale.name().toStdString());
        EXPECT_EQ(c.locale.toString(date, StreamHealthLogSection::abbreviatedDateFormat(c.locale)), c.date);
    }
}

TEST_F(HealthLogSection, ReadOnlyWhenShownAndAMissingFileIsNamed)
{
    // The path is never created, so there is no modification time to format and the label falls
    // back to the whole file name.
    const QUrl gone = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("stream-health_20260301-2015.csv")));
    m_files = {gone};
    m_section.reloadFiles();
    EXPECT_EQ(m_section.latestText(), QStringLiteral("Latest: stream-health_20260301-2015.csv"));
    EXPECT_FALSE(m_section.hasEarlierLogs());
    m_files.clear();
    EXPECT_EQ(m_section.rowCount(), 1); // until the section shows again
    m_section.reloadFiles();
    EXPECT_EQ(m_section.rowCount(), 0);
}

} // namespace
} // namespace veltrana
