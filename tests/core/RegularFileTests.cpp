/*
 * Checks that readRegularFile and storedFileState accept the same paths: a regular file, or a link
 * to one, whose content fits the given cap. Each test fills its own temporary directory, which
 * goes with the fixture.
 */
#include "VeltranaPhone/core/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace veltrana;

namespace {

struct RegularFileTest : ::testing::Test
{
    [[nodiscard]] QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    void write(const char *name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(RegularFileTest, OnlyRegularFilesWithinTheCapAreRead)
{
    // The cap is inclusive: with a cap of 16, sixteen bytes are read and seventeen are refused.
    write("sixteen", QByteArray(16, 'x'));
    write("seventeen", QByteArray(17, 'x'));
    write("empty", QByteArray());
    // Opening a fifo that has no writer blocks by default, so a careless reader would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
    // A device that never ends: reading until the end would not return.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path("zero")));
    ASSERT_TRUE(QFile::link(path("sixteen"), path("link")));
    ASSERT_TRUE(QFile::link(path("nowhere"), path("dangling")));
    ASSERT_TRUE(QDir().mkpath(path("folder")));

    EXPECT_EQ(readRegularFile(path("sixteen"), 16), QByteArray(16, 'x'));
    EXPECT_EQ(readRegularFile(path("link"), 16), QByteArray(16, 'x'));
    // Empty content is a successful read, not nullopt.
    EXPECT_EQ(readRegularFile(path("empty"), 16), QByteArray());
    for (const char *unusable : {"seventeen", "fifo", "zero", "dangling", "folder", "missing"})
        EXPECT_EQ(readRegularFile(path(unusable), 16), std::nullopt) << unusable;

    EXPECT_EQ(storedFileState(path("sixteen"), 16), StoredFileState::usable);
    EXPECT_EQ(storedFileState(path("link"), 16), StoredFileState::usable);
    EXPECT_EQ(storedFileState(path("missing"), 16), StoredFileState::missing);
    // A dangling link is unusable and not missing, because the link itself exists.
    for (const char *unusable : {"seventeen", "fifo", "zero", "dangling", "folder"})
        EXPECT_EQ(storedFileState(path(unusable), 16), StoredFileState::unusable) << unusable;
}

TEST_F(RegularFileTest, AFileLongerThanItsStatedSizeIsStillCapped)
{
    // Files under /proc say they are empty and then give text: the cap holds on what is read.
    const auto status = readRegularFile(QStringLiteral("/proc/self/status"), 1 << 20);
    ASSERT_TRUE(status);
    EXPECT_GT(status->size(), 16);
    EXPECT_EQ(readRegularFile(QStringLiteral("/proc/self/status"), 16), std::nullopt);
}
