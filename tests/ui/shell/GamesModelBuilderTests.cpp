/*
 * Checks how a games view model is assembled from its parts, and how the two store controls drive
 * their coordinators. The fixture fills one set of parts with fakes and records every transport
 * the builder asks for, so tests can build models from it and then look at which requests went out
 * and what reached the preferences. The remaining tests stand alone: one inspects the scheduler in
 * the standard parts, and two run the refresh and connection controls over scripted clients. Work
 * is asynchronous throughout, so tests block on a task, step the scheduler clock or drain events
 * before they assert on results.
 */
#include "VeltranaPhone/core/MonotonicScheduler.h"
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/gfn/library/LibraryRefreshCoordinator.h"
#include "VeltranaPhone/gfn/session/CloudMatchConfiguration.h"
#include "VeltranaPhone/gfn/library/StoreConnectionsCoordinator.h"
#include "VeltranaPhone/ui/shell/GamesModelBuilder.h"
#include "VeltranaPhone/ui/stores/CoordinatorControls.h"

#include "tests/gfn/games/GamesViewModelFakes.h"
#include "tests/gfn/library/LibraryTestSupport.h"
#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/TaskTesting.h"

#include "VeltranaPhone/storage/PreferenceKeys.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include "tests/support/EventWaiting.h"

#include <gtest/gtest.h>

#include <set>

namespace veltrana {
namespace {

using testing::FakeHTTPTransport;

// The builder over scripted transports: every transport it asks for is kept, so a test can see
// which one a request went through.
class GamesModelBuilding : public ::testing::Test
{
protected:
    GamesModelBuilding()
    {
        parts.settingsPath = folder.filePath(QStringLiteral("gfn-auth.ini"));
        parts.sharedTransport = shared;
        // Each call makes a new transport and appends it, so the vector keeps the order of
        // creation and a model's transports sit next to each other. The lambda captures the
        // fixture, so parts must not be used after the fixture is gone.
        parts.makeEphemeralTransport = [this] {
            auto transport = std::make_shared<FakeHTTPTransport>();
            ephemeral.push_back(transport);
            return transport;
        };
        // The store is built over the same preferences object the tests hold, which lets them read
        // back what a model saved.
        parts.persistence = testing::memoryStore(defaults, folder.filePath(QStringLiteral("Caches")));
        parts.membership = std::make_shared<testing::FakeMembership>();
        parts.defaults = defaults;
        parts.deviceId = [] { return QStringLiteral("DEVICE-1"); };
        parts.maximumOutputChannels = [] { return 2; };
        parts.time = TimeSource::system();
        parts.localeCode = [] { return QStringLiteral("en_US"); };
        // Timing through the scheduler follows the test's own clock, while the time source set
        // above is the system one.
        parts.scheduler = time.scheduler();
        parts.screenMaximumFramesPerSecond = [] { return qint64(60); };
    }

    // Counts the requests whose URL path ends with the given text, so host, query and any leading
    // path segments do not matter.
    [[nodiscard]] qsizetype requestsTo(const std::shared_ptr<FakeHTTPTransport> &transport, const QString &path) const
    {
        qsizetype count = 0;
        for (const FakeHTTPTransport::Sent &sent : transport->sent())
            count += sent.request.url.path().endsWith(path) ? 1 : 0;
        return count;
    }

    // Members are destroyed in reverse order: parts, with its lambda and shared pointers, goes
    // first, and the temporary folder is removed last, after the fixture's own references to the
    // stores are released.
    QTemporaryDir folder;
    std::shared_ptr<InMemoryPreferencesStore> defaults = std::make_shared<InMemoryPreferencesStore>();
    std::shared_ptr<FakeHTTPTransport> shared = std::make_shared<FakeHTTPTransport>();
    std::vector<std::shared_ptr<FakeHTTPTransport>> ephemeral;
    testing::SchedulerClock time;
    GamesModelParts parts;
};

TEST_F(GamesModelBuilding, AFreshModelShowsEmptyDataLoadingAndSendsNothing)
{
    const std::unique_ptr<GamesViewModel> model = makeGamesViewModel(parts);

    EXPECT_EQ(model->catalogLoadPhase(), DatasetLoadPhase::loading());
    EXPECT_EQ(model->libraryLoadPhase(), DatasetLoadPhase::loading());
    EXPECT_EQ(model->activeSessionsLoadPhase(), DatasetLoadPhase::idle());
    EXPECT_TRUE(model->mainGames().isEmpty());
    EXPECT_TRUE(model->libraryGames().isEmpty());
    EXPECT_TRUE(model->activeSessions().isEmpty());
    EXPECT_FALSE(model->hasCompletedInitialLoad());
    EXPECT_TRUE(model->persistenceEnabled());
    EXPECT_TRUE(model->providerLibrarySyncEnabled());
    EXPECT_FALSE(model->subscription());
    EXPECT_FALSE(model->resumableSession());
    EXPECT_FALSE(model->lastSession());
    EXPECT_EQ(model->streamSettings(), StreamSettings{});
    // The derived values are those of empty data.
    EXPECT_EQ(model->libraryFilterOptions(), buildFilterOptions({}, {}, true));
    EXPECT_EQ(model->storeFilterOptions(), buildFilterOptions({}, {}, false));
    EXPECT_TRUE(model->filteredLibraryGames().isEmpty());
    EXPECT_TRUE(model->filteredStoreGames().isEmpty());
    EXPECT_EQ(model->libraryFilterBaseCount(), 0);
    EXPECT_EQ(model->storeFilterBaseCount(), 0);
    EXPECT_FALSE(model->canRefreshLibrary());

    EXPECT_TRUE(shared->sent().isEmpty());
    for (const auto &transport : ephemeral)
        EXPECT_TRUE(transport->sent().isEmpty());
    EXPECT_TRUE(defaults->allKeys().isEmpty()) << "building reads or writes no preference";

    // The store pages reach the same coordinators the model drives.
    auto *refresh = model->findChild<LibraryRefreshCoordinator *>(libraryRefreshCoordinatorName);
    auto *connections = model->findChild<StoreConnectionsCoordinator *>(storeConnectionsCoordinatorName);
    ASSERT_TRUE(refresh);
    ASSERT_TRUE(connections);
    EXPECT_EQ(refresh->configuration().providerTimeout, 60.0);
    EXPECT_EQ(connections->confirmationTimeout(), 30.0);
}

TEST_F(GamesModelBuilding, EachModelTalksThroughSessionsOfItsOwn)
{
    const std::unique_ptr<GamesViewModel> first = makeGamesViewModel(parts);
    // A copy taken before the second model exists; it stays at three entries while the fixture's
    // vector grows to six.
    const std::vector<std::shared_ptr<FakeHTTPTransport>> firstTransports = ephemeral;
    const std::unique_ptr<GamesViewModel> second = makeGamesViewModel(parts);
    // The session client, the library refresh and the store linking each get one session.
    ASSERT_EQ(firstTransports.size(), 3u);
    ASSERT_EQ(ephemeral.size(), 6u);
    // The set compares pointers, so six distinct elements prove that no transport was handed out
    // twice.
    EXPECT_EQ(std::set(ephemeral.begin(), ephemeral.end()).size(), 6u);

    testing::FakeAccount account;
    // The account's zone address is put together from the configuration's own domain suffix, so it
    // stays in step if that suffix changes.
    account.signIn(QStringLiteral("idp"), QStringLiteral("user"),
                   QStringLiteral("https://zone") + CloudMatchConfiguration{}.domainSuffix() + QLatin1Char('/'));
    account.tokens.answerAlways(QStringLiteral("token"));
    testing::runSync(first->refreshActiveSessions(&account), std::chrono::seconds(5));

    // The session list went through one of the first model's sessions, none of the second's and
    // not the shared one.
    qsizetype inFirst = 0;
    for (const auto &transport : firstTransports)
        inFirst += requestsTo(transport, QStringLiteral("/v2/session"));
    EXPECT_EQ(inFirst, 1);
    // Indexes 0 to 2 belong to the first model, so 3 to 5 are the second model's and must have
    // stayed silent.
    for (std::size_t index = 3; index < ephemeral.size(); ++index)
        EXPECT_TRUE(ephemeral[index]->sent().isEmpty());
    EXPECT_EQ(requestsTo(shared, QStringLiteral("/v2/session")), 0);
    EXPECT_EQ(first->activeSessionsLoadPhase().kind, DatasetLoadPhase::Kind::failed) << "the fake refuses every request";
}

TEST_F(GamesModelBuilding, FirstLoadMovesStoredSettingsToTheChromaDefaultAndSavesThem)
{
    // The old choice is saved before the model is built, so the load finds yuv444 in storage and
    // has something to change.
    StreamSettings stored;
    stored.codec = VideoCodec::h265;
    stored.chromaFormat = ChromaFormat::yuv444;
    parts.persistence->save(stored.toJson(), preferencekeys::streamSettings);
    testing::FakeAccount account;

    const std::unique_ptr<GamesViewModel> model = makeGamesViewModel(parts);
    testing::runSync(model->loadInitialData(&account), std::chrono::seconds(5));
    EXPECT_EQ(model->streamSettings().chromaFormat, ChromaFormat::yuv420);
    // Besides the changed setting, the load leaves a marker in the preferences, stored as the text
    // "true".
    EXPECT_EQ(defaults->text(QStringLiteral("phoneChroma420Default.v1")), QStringLiteral("true"));
    // The store writes on its own queue: a loaded machine gets there a little later.
    const auto savedChroma = [&]() -> std::optional<ChromaFormat> {
        const std::optional<QByteArray> saved = defaults->bytes(preferencekeys::streamSettings);
        if (!saved)
            return std::nullopt;
        return StreamSettings::fromJson(QJsonDocument::fromJson(*saved).object()).chromaFormat;
    };
    EXPECT_TRUE(testing::processEventsUntil([&] { return savedChroma() == ChromaFormat::yuv420; },
                                            std::chrono::seconds(5), std::chrono::milliseconds(10)));
}

// The refresh coordinator as the games model drives it, over a scripted store service.
// A link code, a retry window and a provider's deadline run out on the service's side while the
// machine sleeps too: the app's coordinators count a suspend (CLOCK_MONOTONIC would not, and a
// code the service has expired would seem to live on after a resume).
TEST(GamesModelPartsOfTheApp, TheStoreCoordinatorsRunOnTheClockThatCountsASuspend)
{
    const GamesModelParts parts = GamesModelParts::standard();
    using Now = double (*)();
    using Sleep = QCoro::Task<void> (*)(double, CancellationToken);
    // The lookup returns the held callable only if its exact type is this function pointer. Even a
    // lambda that merely forwards to the boot clock would give null and fail here, so the standard
    // parts have to store the function itself.
    const Now *now = parts.scheduler.now.target<Now>();
    ASSERT_NE(now, nullptr) << "the scheduler's clock is not the boot clock";
    EXPECT_EQ(*now, &bootClockSeconds);
    // Both the ordinary and the deadline sleep are checked, since one on another clock would let
    // waits and time limits drift apart over a suspend.
    for (const Sleep *sleep : {parts.scheduler.sleep.target<Sleep>(), parts.scheduler.deadlineSleep.target<Sleep>()}) {
        ASSERT_NE(sleep, nullptr) << "a sleep of the scheduler is not the boot clock's";
        EXPECT_EQ(*sleep, &bootClockSleepSeconds);
    }
}

TEST(CoordinatorControls, RefreshReportsFailedStoresAndTheImportStep)
{
    testing::SchedulerClock time;
    // The scripted client shares the test's clock with the coordinator's scheduler, so both see
    // the same time.
    auto client = std::make_shared<testing::ScriptedLibrarySyncClient>(time.clock);
    const auto library = [](const QString &code) {
        ConnectedGameLibrary entry;
        entry.code = code;
        entry.displayName = code;
        entry.supportsSync = true;
        entry.snapshot.providerCode = code;
        return entry;
    };
    // Two stores are discovered and they part ways below: triggering EPIC throws a status 500,
    // while the snapshots report a successful sync for STEAM alone.
    client->discover = [&](const QString &) {
        return QList<ConnectedGameLibrary>{library(QStringLiteral("STEAM")), library(QStringLiteral("EPIC"))};
    };
    client->trigger[QStringLiteral("EPIC")] = [](const QString &) { throw LibrarySyncError::httpStatus(500); };
    client->snapshots = [](const QString &, int) {
        ProviderSyncSnapshot synced;
        synced.providerCode = QStringLiteral("STEAM");
        synced.state.kind = ProviderAccountSyncState::Kind::success;
        synced.syncDate = QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
        return QList<ProviderSyncSnapshot>{synced};
    };
    auto coordinator = std::make_unique<LibraryRefreshCoordinator>(client, time.scheduler());
    CoordinatorLibraryRefreshControl control{*coordinator};

    bool importFails = false;
    // Starts a run with the same arguments each time. The import flag is captured by reference and
    // read only when the import step executes, so setting it between runs changes the second run's
    // ending.
    const auto start = [&] {
        control.startRefresh(
            QStringLiteral("user"), std::nullopt, std::nullopt,
            [](std::optional<QString>) -> QCoro::Task<QString> { co_return QStringLiteral("token"); },
            [] { return true; },
            [&importFails]() -> QCoro::Task<games::LibraryImportResult> {
                if (importFails)
                    throw std::runtime_error("import failed");
                co_return games::LibraryImportResult{7, {QStringLiteral("g1")}, {}};
            });
    };
    start();
    // The run counts as active as soon as the start call returns, before the clock has been moved.
    EXPECT_TRUE(control.isRunActive());
    ASSERT_TRUE(time.runUntil([&] { return !control.isRunActive(); }));
    EXPECT_EQ(control.failedProviderCodes(), games::StoreCodes{QStringLiteral("EPIC")});
    // A store that fails to sync is reported by its code and does not mark the import step as
    // failed; the import still ran and delivered its count of 7.
    EXPECT_FALSE(control.finalStepFailed());
    ASSERT_TRUE(coordinator->state().summary);
    EXPECT_EQ(coordinator->state().summary->finalGameCount, 7) << "the import's result reaches the coordinator";
    EXPECT_EQ(coordinator->state().summary->addedGameIDs, std::set<QString>{QStringLiteral("g1")});

    importFails = true;
    start();
    ASSERT_TRUE(time.runUntil([&] { return !control.isRunActive(); }));
    // The second run differs only in the throwing import, so this flag comes from that exception,
    // which the coordinator turns into state instead of letting it escape.
    EXPECT_TRUE(control.finalStepFailed());
}

TEST(CoordinatorControls, StoreFlowsIgnoreAStoreTheListDoesNotHold)
{
    testing::SchedulerClock time;
    // A client that knows no stores. Every operation bumps the same counter before it returns an
    // empty result, so a single number shows whether the coordinator contacted the service at all.
    class NoStores final : public StoreConnectionClient
    {
    public:
        int calls = 0;
        QCoro::Task<QList<StoreConnection>> fetchStoreConnections(QString, QString, CancellationToken) override
        {
            ++calls;
            co_return QList<StoreConnection>{};
        }
        QCoro::Task<StoreDeviceAuthorization> startLinking(QString, QString, CancellationToken) override
        {
            ++calls;
            co_return StoreDeviceAuthorization{};
        }
        QCoro::Task<StoreTokenPollResult> pollLinkingToken(QString, CancellationToken) override
        {
            ++calls;
            co_return StoreTokenPollResult{};
        }
        QCoro::Task<void> unlink(QString, QString, CancellationToken) override
        {
            ++calls;
            co_return;
        }
    };
    auto client = std::make_shared<NoStores>();
    StoreConnectionsCoordinator coordinator(client, time.scheduler());
    CoordinatorStoreConnectionsControl control{coordinator};
    games::LibraryAccountContext context{QStringLiteral("user"),
                                         [](std::optional<QString>) -> QCoro::Task<QString> { co_return QString(); },
                                         [] { return true; }};
    // Nothing has been fetched, so the coordinator's list is empty and STEAM is unknown to it.
    // Both calls must then end without starting a flow or reaching the client.
    control.connect({QStringLiteral("STEAM"), false, false, true, true}, context, {});
    control.disconnect({QStringLiteral("STEAM"), true, false, true, true}, context, {});
    // Gives queued work a chance to run first; otherwise a zero call count could just mean that a
    // flow had not started yet.
    testing::drainEvents();
    EXPECT_FALSE(control.isBusy());
    EXPECT_EQ(client->calls, 0);
    EXPECT_TRUE(control.stores().isEmpty());
}

} // namespace
} // namespace veltrana
