/*
 * Builds a GamesViewModel over in-memory fakes and hands out the SettingsServices a settings
 * screen is made from. The constructor wires the fakes in, and they stay reachable as members so a
 * test can change their answers later. setMembership() and edit() then change the state through
 * the view model itself. What services() returns points back into the fixture, so the fixture must
 * outlive whatever is built from it.
 */
#pragma once

#include "SettingsTexts.h"

#include "tests/gfn/games/GamesViewModelFakes.h"
#include "tests/support/TaskTesting.h"

#include "VeltranaPhone/ui/settings/screen/SettingsServices.h"

#include <QTemporaryDir>

#include <memory>

namespace veltrana::test {

// The view model's configuration, the fake sign-in and the settings services share this id, so
// they agree on the provider.
inline const QString builtInIdp = QStringLiteral("nvidia-idp-0123456789abcdefghijklmnopqrstuvw");

// A games view model over fakes, with the membership and the screen's refresh rate the test
// chooses: the one StreamSettings record the settings rows write.
class SettingsFixture
{
public:
    SettingsFixture()
    {
        store = testing::memoryStore(preferences, cacheFolder.path());
        GamesViewModelServices services;
        services.gamesClient = catalog;
        services.cloudMatchClient = sessions;
        services.membershipClient = membership;
        services.persistence = store;
        services.libraryRefreshCoordinator = refresh;
        services.storeConnections = stores;
        services.configuration = {builtInIdp, QStringLiteral("https://default.example/")};
        services.localeCodeProvider = [] { return QStringLiteral("en_US"); };
        // Read through the fixture at call time, so a test may change screenRate after
        // construction.
        services.screenMaximumFramesPerSecond = [this] { return screenRate; };
        viewModel = std::make_unique<GamesViewModel>(std::move(services));
    }

    void setMembership(const QString &tier, QList<EntitledResolution> resolutions, bool unlimited = false)
    {
        SubscriptionInfo info;
        info.membershipTier = tier;
        info.isUnlimited = unlimited;
        info.entitledResolutions = std::move(resolutions);
        // A second call keeps the signed-in account and replaces the answers.
        if (!account.current)
            account.signIn(builtInIdp, QStringLiteral("user-1"));
        account.tokens.answerAlways(QStringLiteral("token"));
        membership->subscriptions.answerAlways(info);
        // With no data centre known yet the refresh looks the server up first.
        membership->serverIds.answerAlways(QStringLiteral("VPC-1"));
        (void)testing::runSync(viewModel->refreshSubscription(&account));
    }

    void edit(const std::function<void(StreamSettings &)> &change)
    {
        // Works on a copy and hands the whole record back, so several changed fields arrive in one
        // write.
        StreamSettings settings = viewModel->streamSettings();
        change(settings);
        viewModel->setStreamSettings(settings);
    }

    [[nodiscard]] SettingsServices services()
    {
        SettingsServices made;
        // Plain pointers: the fixture keeps ownership of the view model and the account.
        made.viewModel = viewModel.get();
        made.account = &account;
        made.builtInIdpId = builtInIdp;
        made.defaultBaseURL = QStringLiteral("https://default.example/");
        made.screenSize = [this] { return screenSize; };
        made.displayLocaleTag = QStringLiteral("en-US");
        return made;
    }

    qint64 screenRate = 60;
    std::pair<int, int> screenSize{2560, 1440};
    testing::FakeAccount account;
    std::shared_ptr<testing::FakeCatalog> catalog = std::make_shared<testing::FakeCatalog>();
    std::shared_ptr<testing::FakeSessions> sessions = std::make_shared<testing::FakeSessions>();
    std::shared_ptr<testing::FakeMembership> membership = std::make_shared<testing::FakeMembership>();
    std::shared_ptr<testing::FakeRefreshCoordinator> refresh = std::make_shared<testing::FakeRefreshCoordinator>();
    std::shared_ptr<testing::FakeStoreConnections> stores = std::make_shared<testing::FakeStoreConnections>();
    std::shared_ptr<InMemoryPreferencesStore> preferences = std::make_shared<InMemoryPreferencesStore>();
    // Members go in reverse order: the view model first, then the store, then this folder, which
    // is deleted from disk last.
    QTemporaryDir cacheFolder;
    std::shared_ptr<AppPersistenceStore> store;
    std::unique_ptr<GamesViewModel> viewModel;
};

} // namespace veltrana::test
