/*
 * Runs one contract over the settings-file store and the in-memory store, then tests what only the
 * file store has: values that outlive an instance, and a start-up that copes with a path holding
 * something other than a normal settings file. The contract tests get their store from a factory
 * in the test parameter, so another store joins by adding one StoreKind.
 */
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/platform/SettingsPreferencesStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <ostream>
#include <memory>

using namespace veltrana;

namespace {

// Both stores must behave alike: the fake stands in for the real one in every store test.
struct StoreKind
{
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char *name;
    std::function<std::unique_ptr<PreferencesStore>(const QString &file)> make;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StoreKind. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const StoreKind &kind, std::ostream *out)
{
    *out << kind.name;
}

class PreferencesStoreContract : public ::testing::TestWithParam<StoreKind>
{
protected:
    QTemporaryDir m_dir;
    QString file() const { return m_dir.filePath(QStringLiteral("prefs.ini")); }
};

} // namespace

TEST_P(PreferencesStoreContract, KeepsEachValueKindAndReadsTheOtherAsAbsent)
{
    auto store = GetParam().make(file());
    store->setBytes(QStringLiteral("gfn.favoriteIds"), QByteArray("[\"a\",\"b\"]"));
    store->setText(QStringLiteral("veltrana.provider.selected.v1"), QStringLiteral("rirodav-now"));

    EXPECT_EQ(store->bytes(QStringLiteral("gfn.favoriteIds")), QByteArray("[\"a\",\"b\"]"));
    // The key exists, but as bytes: asking for the other kind gives nothing and converts nothing.
    EXPECT_EQ(store->text(QStringLiteral("gfn.favoriteIds")), std::nullopt);
    EXPECT_EQ(store->text(QStringLiteral("veltrana.provider.selected.v1")), QStringLiteral("rirodav-now"));
    EXPECT_EQ(store->bytes(QStringLiteral("veltrana.provider.selected.v1")), std::nullopt);
    EXPECT_EQ(store->bytes(QStringLiteral("missing")), std::nullopt);

    store->setText(QStringLiteral("gfn.favoriteIds"), QStringLiteral("now text"));
    // Setting text replaced the bytes under the same key, so a key holds one kind at a time.
    EXPECT_EQ(store->bytes(QStringLiteral("gfn.favoriteIds")), std::nullopt);

    auto keys = store->allKeys();
    // The contract promises no order of keys, so they are sorted before comparing.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{QStringLiteral("gfn.favoriteIds"), QStringLiteral("veltrana.provider.selected.v1")}));

    store->remove(QStringLiteral("gfn.favoriteIds"));
    store->remove(QStringLiteral("never.there"));
    EXPECT_EQ(store->allKeys(), QStringList{QStringLiteral("veltrana.provider.selected.v1")});
}

INSTANTIATE_TEST_SUITE_P(
    Stores, PreferencesStoreContract,
    ::testing::Values(StoreKind{"Settings",
                                [](const QString &file) -> std::unique_ptr<PreferencesStore> {
                                    return std::make_unique<SettingsPreferencesStore>(file);
                                }},
                      StoreKind{"InMemory",
                                [](const QString &) -> std::unique_ptr<PreferencesStore> {
                                    return std::make_unique<InMemoryPreferencesStore>();
                                }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SettingsPreferencesStore, ValuesSurviveANewInstanceOnTheSameFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("prefs.ini"));
    // Bytes that an INI file cannot hold raw: NUL, newline, "=", "[" and non-UTF-8.
    const QByteArray awkward("\x00\n=[section]\xff\"", 14);
    {
        // The array's length of 14 is given explicitly, because its leading NUL would otherwise
        // end it at once. The store is synced and destroyed before the file is opened again, so
        // the values can only come from disk.
        SettingsPreferencesStore store(file);
        store.setBytes(QStringLiteral("gfn.cache.vpcId"), awkward);
        store.setText(QStringLiteral("xbox.sdkInstallID.v1"), QStringLiteral("äé/\\ text"));
        store.sync();
    }
    SettingsPreferencesStore reopened(file);
    EXPECT_EQ(reopened.bytes(QStringLiteral("gfn.cache.vpcId")), awkward);
    EXPECT_EQ(reopened.text(QStringLiteral("xbox.sdkInstallID.v1")), QStringLiteral("äé/\\ text"));
}

TEST(SettingsPreferencesStore, AFileThatIsNotARegularFileIsSetAsideWithoutBlockingStartUp)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("prefs.ini"));
    const QByteArray name = QFile::encodeName(file);
    // Each maker puts its obstacle at the same path and reports whether that worked. They run one
    // after another, so each needs the path free.
    const std::vector<std::pair<const char *, std::function<bool()>>> cases{
        {"FIFO", [&] { return ::mkfifo(name.constData(), 0600) == 0; }},
        {"link to /dev/zero", [&] { return QFile::link(QStringLiteral("/dev/zero"), file); }},
        {"folder", [&] { return QDir().mkpath(file); }},
        {"larger than the cap",
         [&] {
             QFile big(file);
             return big.open(QIODevice::WriteOnly) && big.resize(qint64(64) << 20);
         }},
    };
    for (const auto &[label, make] : cases) {
        SCOPED_TRACE(label);
        ASSERT_TRUE(make());
        // Made on another thread, so a store that blocks fails the test instead of hanging it.
        auto opening = std::async(std::launch::async, [&] { return std::make_unique<SettingsPreferencesStore>(file); });
        if (opening.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Opening a FIFO for reading waits for a writer. Opening and closing the write end
            // releases a store stuck there, so that get() below can return; O_NONBLOCK keeps this
            // open from waiting in turn.
            if (const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK); fd >= 0)
                ::close(fd);
            ADD_FAILURE() << "opening the store blocked";
        }
        const auto store = opening.get();
        // Nothing may be written while the path still leads to the device.
        ASSERT_FALSE(QFileInfo(file).isSymLink());
        EXPECT_TRUE(store->allKeys().isEmpty());
        store->setText(QStringLiteral("veltrana.provider.selected.v1"), QStringLiteral("rirodav-now"));
        store->sync();
        EXPECT_TRUE(QFileInfo(file).isFile() && !QFileInfo(file).isSymLink());
        // exists() follows links, so isSymLink() is asked too and also counts a link whose target
        // is gone.
        EXPECT_TRUE(QFileInfo::exists(file + QStringLiteral(".damaged")) || QFileInfo(file + QStringLiteral(".damaged")).isSymLink());
        // A second instance reads the file itself, which proves that sync() wrote the value and
        // that the new file is usable.
        EXPECT_EQ(SettingsPreferencesStore(file).text(QStringLiteral("veltrana.provider.selected.v1")),
                  QStringLiteral("rirodav-now"));
        // Both paths are cleared for the next case: mkfifo() and link() fail on a taken path, and
        // a leftover .damaged would satisfy the check above by itself.
        QFile::remove(file);
        const QString aside = file + QStringLiteral(".damaged");
        // isDir() follows links as well. The second test makes sure that a link is removed as a
        // link and never emptied through to its target.
        if (QFileInfo(aside).isDir() && !QFileInfo(aside).isSymLink())
            QDir(aside).removeRecursively();
        else
            QFile::remove(aside);
    }
}
