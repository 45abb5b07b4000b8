#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/platform/SettingsPreferencesStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <memory>

using namespace veltrana;

namespace {

// Both stores must behave alike: the fake stands in for the real one in every store test.
struct StoreKind
{
    const char *name;
    std::function<std::unique_ptr<PreferencesStore>(const QString &file)> make;
};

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
    EXPECT_EQ(store->text(QStringLiteral("gfn.favoriteIds")), std::nullopt);
    EXPECT_EQ(store->text(QStringLiteral("veltrana.provider.selected.v1")), QStringLiteral("rirodav-now"));
    EXPECT_EQ(store->bytes(QStringLiteral("veltrana.provider.selected.v1")), std::nullopt);
    EXPECT_EQ(store->bytes(QStringLiteral("missing")), std::nullopt);

    store->setText(QStringLiteral("gfn.favoriteIds"), QStringLiteral("now text"));
    EXPECT_EQ(store->bytes(QStringLiteral("gfn.favoriteIds")), std::nullopt);

    auto keys = store->allKeys();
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
        SettingsPreferencesStore store(file);
        store.setBytes(QStringLiteral("gfn.cache.vpcId"), awkward);
        store.setText(QStringLiteral("xbox.sdkInstallID.v1"), QStringLiteral("äé/\\ text"));
        store.sync();
    }
    SettingsPreferencesStore reopened(file);
    EXPECT_EQ(reopened.bytes(QStringLiteral("gfn.cache.vpcId")), awkward);
    EXPECT_EQ(reopened.text(QStringLiteral("xbox.sdkInstallID.v1")), QStringLiteral("äé/\\ text"));
}
