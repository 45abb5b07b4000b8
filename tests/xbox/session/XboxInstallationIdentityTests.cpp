/*
 * Checks that the installation identifier is created once, kept in the preferences and replaced
 * when the stored text is not a plain hyphenated UUID. The preferences are the shared state: each
 * store reads from them and writes a new identifier back, so separate stores and threads agree.
 */
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/xbox/session/XboxCloudInstallationIdentityStore.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace veltrana::xbox {
namespace {

// The tests use this key to look at, plant and remove the value behind the store's back.
const QString key = QStringLiteral("xbox.sdkInstallID.v1");

TEST(InstallationIdentityTest, IsCreatedOnceInUpperCaseAndSharedByEveryStoreOverThePreferences)
{
    auto preferences = std::make_shared<InMemoryPreferencesStore>();
    XboxCloudInstallationIdentityStore store(preferences);
    const QString first = store.installationIdentifier();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(first)
                    .hasMatch())
        << first.toStdString();
    EXPECT_EQ(store.installationIdentifier(), first);
    // A new store has nothing remembered, so the same answer has to come from the preferences.
    EXPECT_EQ(XboxCloudInstallationIdentityStore(preferences).installationIdentifier(), first);
    EXPECT_EQ(preferences->text(key), first);

    preferences->remove(key); // what the Xbox data reset does
    // The same store object gives a new value, so it must not go on answering with an identifier
    // it remembers.
    EXPECT_NE(store.installationIdentifier(), first);
}

TEST(InstallationIdentityTest, StoredValuesAreKeptOnlyWhenTheyAreHyphenatedUUIDs)
{
    const QString lower = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    // A valid lower-case value is kept as it stands, without upper-casing. The fourth case has a 0
    // in place of the first hyphen, so its length is right but its form is not. The last shows
    // that braces are refused.
    const struct
    {
        QString stored;
        bool kept;
    } cases[] = {
        {lower, true},
        {QStringLiteral("abc"), false},
        {QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fz"), false},
        {QStringLiteral("0f1e2d3c04b5a-6978-8796-a5b4c3d2e1f0"), false},
        {QLatin1Char('{') + lower + QLatin1Char('}'), false},
    };
    for (const auto &c : cases) {
        auto preferences = std::make_shared<InMemoryPreferencesStore>();
        preferences->setText(key, c.stored);
        const QString identifier = XboxCloudInstallationIdentityStore(preferences).installationIdentifier();
        EXPECT_EQ(identifier == c.stored, c.kept) << c.stored.toStdString();
        EXPECT_EQ(preferences->text(key), identifier) << "a replaced value is written back";
    }
}

TEST(InstallationIdentityTest, ConcurrentFirstCallsAgreeOnOneIdentifier)
{
    auto preferences = std::make_shared<InMemoryPreferencesStore>();
    XboxCloudInstallationIdentityStore store(preferences);
    // Sized before the threads start, so each thread writes only its own element and the vector
    // needs no lock.
    std::vector<QString> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = store.installationIdentifier(); });
    // All threads are joined before the results are read.
    for (auto &thread : threads)
        thread.join();
    for (const QString &identifier : seen)
        EXPECT_EQ(identifier, seen.front());
}

} // namespace
} // namespace veltrana::xbox
