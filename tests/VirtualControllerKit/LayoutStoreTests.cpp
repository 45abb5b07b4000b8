/*
 * Runs LayoutStore against a real temporary folder, covering how layout names map to file names,
 * what gets listed, and what a failed save, load or delete leaves behind. Layouts go in through
 * save and come back through load, while files the store would not write itself are placed
 * directly on disk. Two kinds of error are kept apart: LayoutStoreError for names, files and
 * encoding, and JSONDecodeError for content that cannot be read as a layout.
 */
#include "VeltranaPhone/VirtualControllerKit/LayoutJson.h"
#include "VeltranaPhone/VirtualControllerKit/LayoutStore.h"
#include "VeltranaPhone/core/Errors.h"

#include "tests/VirtualControllerKit/ReadOnlyFolder.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <sys/stat.h>

using namespace veltrana;

namespace {

class LayoutFiles : public ::testing::Test
{
protected:
    // The order of these three members matters: folder is computed from root and store is built
    // from folder. The folder itself does not exist yet, so the first save has to create both
    // levels.
    QTemporaryDir root;
    QString folder = QDir(root.path()).filePath(QStringLiteral("Application Support/Layouts"));
    LayoutStore store{folder};

    static ControllerLayout named(const QString &name)
    {
        ControllerLayout layout = ControllerLayout::defaultLayout({852, 393});
        layout.name = name;
        return layout;
    }

    // Bypasses the store and uses the file name exactly as given, without encoding. The file is
    // flushed and closed when it goes out of scope. A failed ASSERT here leaves only this helper,
    // not the calling test.
    void writeFile(const QString &fileName, const QByteArray &content) const
    {
        QDir().mkpath(folder);
        QFile file(QDir(folder).filePath(fileName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Hidden files are included so that a leftover temporary file starting with a dot would be
    // noticed.
    [[nodiscard]] QStringList filesOnDisk() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }
};

} // namespace

TEST_F(LayoutFiles, NamesBecomeFileNamesWithOnlyLettersMarksAndDigitsLeftPlain)
{
    struct Case
    {
        QString name;
        QString file;
    };
    // Other characters become % and two upper-case hex digits per UTF-8 byte, so the emoji turns
    // into four groups. Encoding dots and slashes keeps a name like ".." from leaving the folder,
    // and encoding % itself keeps decoding unambiguous.
    const Case cases[] = {
        {QStringLiteral("Default"), QStringLiteral("Default.json")},
        {QStringLiteral("My Layout"), QStringLiteral("My%20Layout.json")},
        {QStringLiteral("L/R"), QStringLiteral("L%2FR.json")},
        {QStringLiteral(".."), QStringLiteral("%2E%2E.json")},
        {QStringLiteral("Ünïcode"), QStringLiteral("Ünïcode.json")},
        {QStringLiteral("レース 2"), QStringLiteral("レース%202.json")},
        {QStringLiteral("a\u0301"), QStringLiteral("a\u0301.json")}, // combining mark stays
        {QStringLiteral("100%"), QStringLiteral("100%25.json")},
        {QStringLiteral("🎮 pad"), QStringLiteral("%F0%9F%8E%AE%20pad.json")},
    };
    for (const Case &c : cases) {
        store.save(named(c.name));
        EXPECT_TRUE(QFile::exists(QDir(folder).filePath(c.file))) << c.file.toStdString();
        EXPECT_EQ(store.load(c.name).name, c.name);
        EXPECT_EQ(LayoutStore::decodedName(c.file.chopped(5)), c.name);
    }
    // An equal count also shows that no two names ended up in the same file.
    EXPECT_EQ(filesOnDisk().size(), qsizetype(std::size(cases))); // nothing left outside the folder either
    EXPECT_EQ(QDir(root.path()).entryList(QDir::Files).size(), 0);

    // Names with no file name of their own are refused, not written somewhere else.
    for (const QString &bad : {QString(), QString(QChar(0xD800)) + QStringLiteral("/x")})
        EXPECT_THROW(store.save(named(bad)), LayoutStoreError);
}

TEST_F(LayoutFiles, ListsOnlyJsonFilesDecodedAndInNumericOrder)
{
    EXPECT_TRUE(store.list().isEmpty());
    EXPECT_FALSE(QDir(folder).exists()); // listing creates nothing

    for (const char *name : {"Race Setup 10", "Race Setup 2", "alpha", "Beta"})
        store.save(named(QString::fromUtf8(name)));
    writeFile(QStringLiteral("Notes.txt"), "x");
    // The suffix must match in lower case, so this one is not listed.
    writeFile(QStringLiteral("Backup.JSON"), "{}");
    writeFile(QStringLiteral("bad%G1.json"), "{}"); // not a valid encoding
    // Placed by other means, none of these could be loaded by the name they would list as.
    writeFile(QStringLiteral("a b.json"), "{}");       // loading "a b" looks for "a%20b.json"
    writeFile(QStringLiteral("c%2fd.json"), "{}");     // "c/d" is written "c%2Fd"
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("Folder.json")));
    // Opening a pipe for reading blocks until someone writes to it, so a listing that opened it
    // before checking its type would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(folder).filePath(QStringLiteral("Pipe.json"))).constData(), 0600), 0);
    // The link leads to a device that never ends, so the type that counts is that of the target,
    // not of the link.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), QDir(folder).filePath(QStringLiteral("Zero.json"))));
    writeFile(QStringLiteral("Locked.json"), "{}");
    QFile(QDir(folder).filePath(QStringLiteral("Locked.json"))).setPermissions(QFileDevice::WriteOwner);
    // With access to every file (as root) the permission means nothing: leave that case out.
    if (QFile(QDir(folder).filePath(QStringLiteral("Locked.json"))).open(QIODevice::ReadOnly))
        QFile::remove(QDir(folder).filePath(QStringLiteral("Locked.json")));

    // Case is ignored, otherwise "Beta" would come before "alpha", and runs of digits compare as
    // numbers, which puts 2 before 10.
    EXPECT_EQ(store.list(), (QStringList{QStringLiteral("alpha"), QStringLiteral("Beta"), QStringLiteral("Race Setup 2"),
                                         QStringLiteral("Race Setup 10")}));
    EXPECT_THROW((void)store.load(QStringLiteral("a b")), LayoutStoreError);
}

TEST_F(LayoutFiles, SavesPrettyPrintedWithSortedKeysAndReplacesTheFile)
{
    ControllerLayout first = named(QStringLiteral("Mine"));
    first.setGyro({GyroOutputMode::mouse, GyroActivation::whileAiming, 2, false, true});
    store.save(first);
    ControllerLayout second = first;
    second.opacity = 0.3;
    // With an element removed the second text is shorter, so any remains of the first file behind
    // it would break the load below.
    second.elements.pop_back();
    store.save(second);

    EXPECT_EQ(filesOnDisk(), QStringList{QStringLiteral("Mine.json")});
    EXPECT_EQ(store.load(QStringLiteral("Mine")), second);

    QFile file(QDir(folder).filePath(QStringLiteral("Mine.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains('\n'));
    // Searching for the quoted key with its colon avoids matching the same word used as a value.
    const auto position = [&](const char *key) { return text.indexOf(QByteArray("\"") + key + "\":"); };
    EXPECT_LT(position("elements"), position("floatingSticks"));
    EXPECT_LT(position("floatingSticks"), position("gyroSettings"));
    EXPECT_LT(position("activation"), position("invertHorizontal"));
    EXPECT_LT(position("mode"), position("sensitivity"));
    EXPECT_LT(position("gyroSettings"), position("name"));
    EXPECT_LT(position("name"), position("opacity"));
}

TEST_F(LayoutFiles, LoadAndDeleteReportMissingAndBrokenFiles)
{
    EXPECT_THROW((void)store.load(QStringLiteral("Nothing")), LayoutStoreError);
    EXPECT_THROW(store.remove(QStringLiteral("Nothing")), LayoutStoreError);

    // This is valid JSON that lacks one key, so it gets past the parser and fails in the layout
    // decoder; the garbage below already fails in the parser. Both arrive as JSONDecodeError.
    QJsonObject object = layoutjson::encodeLayout(named(QStringLiteral("Broken")));
    object.remove(QStringLiteral("elements"));
    writeFile(QStringLiteral("Broken.json"), QJsonDocument(object).toJson());
    try {
        (void)store.load(QStringLiteral("Broken"));
        ADD_FAILURE() << "a layout without elements loaded";
    } catch (const JSONDecodeError &error) {
        EXPECT_EQ(error.path(), QStringLiteral("elements"));
    }
    writeFile(QStringLiteral("Garbage.json"), "{\"name\": ");
    EXPECT_THROW((void)store.load(QStringLiteral("Garbage")), JSONDecodeError);

    // The loaded name is the file's, whatever was asked for.
    writeFile(QStringLiteral("Other.json"), QJsonDocument(layoutjson::encodeLayout(named(QStringLiteral("Inside")))).toJson());
    EXPECT_EQ(store.load(QStringLiteral("Other")).name, QStringLiteral("Inside"));

    // Deleting goes by the file name, even though the layout stored in it calls itself "Inside".
    store.remove(QStringLiteral("Other"));
    EXPECT_FALSE(filesOnDisk().contains(QStringLiteral("Other.json")));
    EXPECT_TRUE(filesOnDisk().contains(QStringLiteral("Broken.json")));
}

TEST_F(LayoutFiles, AFailedSaveLeavesTheOldFileAsItWas)
{
    store.save(named(QStringLiteral("Kept")));
    const ControllerLayout stored = store.load(QStringLiteral("Kept"));

    // A number JSON cannot hold fails before anything is written.
    ControllerLayout broken = named(QStringLiteral("Kept"));
    // JSON has no NaN, so the save reports an encoding error and the existing file stays
    // untouched.
    broken.opacity = std::numeric_limits<double>::quiet_NaN();
    try {
        store.save(broken);
        ADD_FAILURE() << "a NaN was saved";
    } catch (const LayoutStoreError &error) {
        EXPECT_EQ(error.kind, LayoutStoreError::Kind::encoding);
    }
    EXPECT_EQ(store.load(QStringLiteral("Kept")), stored);

    // A folder that takes no writes.
    test::ReadOnlyFolder readOnly(folder);
    // The skip leaves the test here, after the NaN checks have run. Otherwise the guard object
    // stays alive to the end, so the saves below all meet the same read-only folder.
    if (!readOnly.works())
        GTEST_SKIP() << "this file system cannot make a folder read-only";
    ControllerLayout changed = stored;
    changed.opacity = 0.1;
    try {
        store.save(changed);
        ADD_FAILURE() << "saved into a read-only folder";
    } catch (const LayoutStoreError &error) {
        EXPECT_EQ(error.kind, LayoutStoreError::Kind::fileSystem);
        EXPECT_TRUE(error.text().contains(QStringLiteral("Kept.json")));
    }
    EXPECT_EQ(store.load(QStringLiteral("Kept")), stored);
    EXPECT_EQ(filesOnDisk(), QStringList{QStringLiteral("Kept.json")}); // no temporary file left
    EXPECT_THROW(store.save(named(QStringLiteral("New"))), LayoutStoreError);
}

TEST_F(LayoutFiles, AFolderThatCannotBeCreatedFailsTheSave)
{
    QDir().mkpath(root.path());
    // This file takes the name of the parent folder, so the path below it cannot be created.
    QFile blocker(QDir(root.path()).filePath(QStringLiteral("Application Support")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    EXPECT_THROW(store.save(named(QStringLiteral("Any"))), LayoutStoreError);
    // Listing treats an unreachable folder like a missing one and returns nothing instead of
    // throwing.
    EXPECT_TRUE(store.list().isEmpty());
}
