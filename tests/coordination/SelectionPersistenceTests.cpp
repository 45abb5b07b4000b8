/*
 * These tests run the coordinator against a real persistence store over in-memory preferences and
 * check that a provider choice survives a restart. A launch is modelled as a new store plus a new,
 * initialized coordinator, while the preferences object belongs to the fixture and outlives them.
 * Saving is asynchronous, so a test has to wait for it before it reads the stored text or starts
 * the next launch.
 */
#include "VeltranaPhone/coordination/CloudGamingProviderCoordinator.h"
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/storage/AppPersistenceStore.h"

#include "tests/support/TaskTesting.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <memory>

namespace veltrana {
namespace {

// The coordinator over the real persistence store: a choice made in one launch is what the next
// launch starts with.
class SelectionPersistenceTest : public ::testing::Test
{
protected:
    [[nodiscard]] std::unique_ptr<AppPersistenceStore> makeStore() const
    {
        // Each store shares the fixture's preferences object, which is the only thing carried from
        // one launch to the next.
        AppPersistenceStoreParts parts;
        parts.preferences = preferences;
        return std::make_unique<AppPersistenceStore>(std::move(parts));
    }

    [[nodiscard]] static std::unique_ptr<CloudGamingProviderCoordinator> launch(AppPersistenceStore &store)
    {
        auto coordinator =
            std::make_unique<CloudGamingProviderCoordinator>(store, std::vector<const CloudGamingCapabilityProviding *>{},
                                                            std::nullopt, false, MemoryWarningHandler());
        // Initialization has to finish here, because the tests query and change the selection as
        // soon as they get the coordinator.
        testing::runSync(coordinator->initialize());
        return coordinator;
    }

    static void waitForSave(const CloudGamingProviderCoordinator &coordinator)
    {
        // The save completes through the event loop, so blocking without processing events would
        // never see it end.
        testing::processEventsUntil([&] { return !coordinator.isPersistingSelection(); }, std::chrono::seconds(5));
        ASSERT_FALSE(coordinator.isPersistingSelection());
    }

    std::shared_ptr<InMemoryPreferencesStore> preferences = std::make_shared<InMemoryPreferencesStore>();
};

TEST_F(SelectionPersistenceTest, EachChoiceIsWhatTheNextLaunchStartsWith)
{
    struct Case
    {
        const char *name;
        OptionalCloudGamingProvider choice;
        const char *storedText;
    };
    // Choosing the chooser is a real choice with its own stored text; that keeps it distinct from
    // preferences where nothing was stored.
    const Case cases[] = {
        {"GFN", CloudGamingProvider::riRodavNow, "rirodav-now"},
        {"Xbox", CloudGamingProvider::xboxCloudGaming, "xbox-cloud-gaming"},
        {"the chooser", std::nullopt, "veltrana-service-chooser"},
    };

    // Must come before the loop, while the preferences are still empty.
    auto firstStore = makeStore();
    const auto firstLaunch = launch(*firstStore);
    EXPECT_TRUE(firstLaunch->isReadyWithoutStoredSelection());

    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto store = makeStore();
        auto coordinator = launch(*store);
        coordinator->selectProvider(testCase.choice, true);
        waitForSave(*coordinator);
        EXPECT_EQ(preferences->text(QStringLiteral("veltrana.provider.selected.v1")),
                  QString::fromLatin1(testCase.storedText));

        auto nextStore = makeStore();
        const auto next = launch(*nextStore);
        EXPECT_EQ(next->selectedProvider(), testCase.choice);
        EXPECT_TRUE(next->hasStoredSelection());
        EXPECT_FALSE(next->isReadyWithoutStoredSelection());
    }
}

} // namespace
} // namespace veltrana
