/*
 * Runs the store connections coordinator, its client and the library refresh coordinator over
 * HTTPS against a fake service, and compares what they report with what the service counted. The
 * base fixture starts the service, has it write its configuration and builds the clients from that
 * file; derived fixtures change only the service's options. Most tests call loadStores first,
 * because link and find work on the loaded list. Operations are asynchronous, so waitIdle pumps
 * the event loop until the coordinator is done. Delays run on a compressed clock.
 */
#include "tests/e2e/FakeGFNService.h"

#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/gfn/library/StoreAccountServices.h"
#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"
#include "tests/support/EventWaiting.h"
#include "tests/support/TaskTesting.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace veltrana::e2e {
namespace {

using testing::processEventsUntil;
using testing::runSync;

// Real timers, ten times faster than the clock the coordinators read, so a five-second slow-down
// costs half a second of the test's time.
LibraryRefreshScheduler compressedScheduler(double factor = 10.0)
{
    // Shared, because the clock lambda outlives this function and keeps the timer alive. Half a
    // real second reads as 5 seconds on this clock.
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    const auto sleep = [factor](double seconds, CancellationToken token) {
        // The inverse of the clock: a 5 second sleep becomes 500 real milliseconds. A negative
        // delay, from a moment already past, becomes zero.
        return systemSleep(std::chrono::milliseconds(std::llround(std::max(0.0, seconds) * 1000.0 / factor)), std::move(token));
    };
    return {[elapsed, factor] { return static_cast<double>(elapsed->nsecsElapsed()) / 1e9 * factor; }, sleep, sleep};
}

// The token is taken by value so that the coroutine keeps its own copy and does not refer to the
// caller's string.
QCoro::Task<QString> fixedToken(QString token)
{
    co_return token;
}

// The store clients and coordinators of the app against the fake service over real HTTPS,
// configured from the client configuration the service writes.
class StoreAccountsService : public ::testing::Test
{
protected:
    explicit StoreAccountsService(FakeStoreAccountOptions storeOptions = {})
    {
        FakeGFNServiceOptions options;
        options.storeAccounts = storeOptions;
        service = std::make_unique<FakeGFNService>(options);
        token = service->grantServiceToken();
        const QString settingsPath = directory.filePath(QStringLiteral("gfn-auth.ini"));
        // The settings file has to be written before the services are made from its path, and the
        // service must be running by then to know its own address.
        service->writeAuthConfiguration(settingsPath);
        // Built the way the app builds them.
        services = StoreAccountServices::make(std::make_shared<NetworkAccessHTTPTransport>(service->trustStore()),
                                              settingsPath);
        librarySync = services.librarySync;
        storeClient = services.storeConnections;
        coordinator = services.makeConnectionsCoordinator(compressedScheduler());
        // Keeps the latest authorization, since later phases may carry none and a test looks at it
        // after linking has ended.
        QObject::connect(coordinator.get(), &StoreConnectionsCoordinator::phaseChanged, [this] {
            if (coordinator->phase().authorization)
                shownAuthorization = coordinator->phase().authorization;
        });
    }

    // An argument means that the service refused the token given before. The same token is
    // returned even then, so a bad one stays bad and the tests can count how often a renewal was
    // asked for. The member is read at each call, so a test may change it after construction.
    TokenResolver resolver()
    {
        return [this](std::optional<QString> rejected) {
            if (rejected)
                ++renewals;
            return fixedToken(token);
        };
    }
    // Tells the coordinator that the user who started the work is still the current one, so no
    // result is dropped for a change of user.
    UserCheck current()
    {
        return [] { return true; };
    }
    // Returns at once when nothing is running, and false when the coordinator is still busy after
    // 30 real seconds, which is 300 seconds on its own clock.
    bool waitIdle()
    {
        return processEventsUntil([this] { return !coordinator->isBusy(); }, std::chrono::seconds(30));
    }
    // Null when the code is not listed. Look the store up again after an operation instead of
    // keeping the pointer, because the list may have been replaced.
    const StoreConnection *find(const QString &code) const
    {
        for (const StoreConnection &store : coordinator->stores()) {
            if (store.code == code)
                return &store;
        }
        return nullptr;
    }
    // Returns void because the ASSERT macros need it. A fatal failure here ends this helper and
    // not the test that called it.
    void loadStores()
    {
        coordinator->refresh(QStringLiteral("user"), resolver(), current());
        ASSERT_TRUE(waitIdle());
        ASSERT_TRUE(coordinator->hasLoaded()) << coordinator->errorMessage().value_or(QString()).toStdString();
    }
    // Starts linking and waits for the outcome, good or bad. Success adds to linked through the
    // callback; after a failure linked stays as it was and the reason is in the coordinator's
    // error message.
    void link(const QString &code)
    {
        const StoreConnection *store = find(code);
        ASSERT_TRUE(store);
        coordinator->connect(*store, QStringLiteral("user"), resolver(), current(),
                             [this](const StoreConnection &confirmed) { linked.append(confirmed); });
        ASSERT_TRUE(waitIdle());
    }

    // Holds the settings file and is removed with the fixture.
    QTemporaryDir directory;
    std::unique_ptr<FakeGFNService> service;
    QString token;
    StoreAccountServices services;
    std::shared_ptr<GFNLibrarySyncClient> librarySync;
    std::shared_ptr<GFNStoreConnectionClient> storeClient;
    std::unique_ptr<StoreConnectionsCoordinator> coordinator;
    std::optional<StoreDeviceAuthorization> shownAuthorization;
    // Stores the coordinator confirmed as linked, in the order of the callbacks.
    QList<StoreConnection> linked;
    // How often the resolver was called with a refused token.
    int renewals = 0;
};

TEST_F(StoreAccountsService, ListsTheStoresInTheirOrder)
{
    loadStores();
    QStringList codes;
    for (const StoreConnection &store : coordinator->stores())
        codes.append(store.code);
    EXPECT_EQ(codes, (QStringList{QStringLiteral("STEAM"), QStringLiteral("EPIC_GAMES_STORE"),
                                  QStringLiteral("UBISOFT_CONNECT"), QStringLiteral("GOG")}))
        << "UNKNOWN is dropped";
    const StoreConnection *ubisoft = find(QStringLiteral("UBISOFT_CONNECT"));
    ASSERT_TRUE(ubisoft);
    EXPECT_TRUE(ubisoft->isConnected);
    EXPECT_EQ(ubisoft->accountDisplayName, QStringLiteral("ubi-player"));
    EXPECT_EQ(ubisoft->snapshot->totalSyncedGames, 14);
    // Linking and syncing are separate abilities: this store can be linked but has no sync.
    EXPECT_FALSE(find(QStringLiteral("GOG"))->supportsSync);
    EXPECT_TRUE(find(QStringLiteral("GOG"))->supportsLinking);
}

TEST_F(StoreAccountsService, LinksSteamByDeviceCodeAfterPendingPolls)
{
    loadStores();
    link(QStringLiteral("STEAM"));
    ASSERT_EQ(linked.size(), 1) << coordinator->errorMessage().value_or(QString()).toStdString();
    EXPECT_TRUE(linked.at(0).isConnected);
    EXPECT_EQ(linked.at(0).accountDisplayName, QStringLiteral("steam-player"));
    EXPECT_EQ(service->storeAccounts().tokenPolls(), 3) << "two pending answers, then linked";
    ASSERT_TRUE(shownAuthorization);
    // The complete address is the activation page with the user code appended, so the user need
    // not type it.
    EXPECT_EQ(shownAuthorization->verificationURLComplete,
              QUrl(QStringLiteral("https://link.fake.test/activate?user_code=") + shownAuthorization->userCode));
    EXPECT_TRUE(find(QStringLiteral("STEAM"))->isConnected);
    EXPECT_FALSE(coordinator->errorMessage());
}

TEST_F(StoreAccountsService, SlowDownStretchesThePolling)
{
    loadStores();
    // A second clock with the same factor of ten. It starts at a different moment than the
    // coordinator's, which does not matter because only a difference is taken.
    const LibraryRefreshScheduler clock = compressedScheduler();
    const double started = clock.now();
    link(QStringLiteral("EPIC_GAMES_STORE"));
    ASSERT_EQ(linked.size(), 1) << coordinator->errorMessage().value_or(QString()).toStdString();
    // Polls at 1 s (slow down), then every 6 s: linked on the third, no sooner than 13 s in.
    EXPECT_EQ(service->storeAccounts().tokenPolls(), 3);
    // 1 + 6 + 6 = 13 clock seconds, about 1.3 real seconds. There is no upper limit, since a slow
    // machine may take longer.
    EXPECT_GE(clock.now() - started, 13.0);
}

TEST_F(StoreAccountsService, UnlinksAndConfirmsAgainstTheList)
{
    loadStores();
    bool unlinked = false;
    // The callback gets the store as it stands after the unlink, so the flag turns true only if
    // that store is no longer connected.
    coordinator->disconnect(*find(QStringLiteral("UBISOFT_CONNECT")), QStringLiteral("user"), resolver(), current(),
                            [&unlinked](const StoreConnection &store) { unlinked = !store.isConnected; });
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(unlinked) << coordinator->errorMessage().value_or(QString()).toStdString();
    // Checked on both sides: in the coordinator's list and in the links the service holds.
    EXPECT_FALSE(find(QStringLiteral("UBISOFT_CONNECT"))->isConnected);
    EXPECT_EQ(service->storeAccounts().links().count(QStringLiteral("UBISOFT_CONNECT")), 0u);

    // The service no longer knows the link: 404 is a reply this client cannot use.
    try {
        // Calls the client directly, past the coordinator, to see the error kind itself and not
        // the message made from it.
        runSync(storeClient->unlink(QStringLiteral("UBISOFT_CONNECT"), token), std::chrono::seconds(15));
        // Reached only when nothing was thrown, which would otherwise let the test pass unnoticed.
        ADD_FAILURE() << "expected a refusal";
    } catch (const StoreConnectionError &error) {
        EXPECT_EQ(error.kind(), StoreConnectionError::Kind::schema);
    }
}

TEST_F(StoreAccountsService, RejectedTokensAreRenewedOnceThenReported)
{
    // Replaces the granted token after the fixture was built; the resolver hands out the new value
    // from here on.
    token = QStringLiteral("not-a-token");
    coordinator->refresh(QStringLiteral("user"), resolver(), current());
    ASSERT_TRUE(waitIdle());
    // One renewal, then the second refusal ends the attempt, so a token that stays bad cannot
    // cause an endless loop.
    EXPECT_EQ(renewals, 1);
    EXPECT_EQ(coordinator->errorMessage(), QStringLiteral("Could not load store connections. Try again."));

    // The list never loaded, so find would return null. The store is built by hand with just the
    // code and the linking ability.
    StoreConnection steam;
    steam.code = QStringLiteral("STEAM");
    steam.supportsLinking = true;
    coordinator->connect(steam, QStringLiteral("user"), resolver(), current(), {});
    ASSERT_TRUE(waitIdle());
    // Linking gets its own single renewal on top of the one from the refresh: 1 + 1 = 2.
    EXPECT_EQ(renewals, 2);
    EXPECT_EQ(coordinator->errorMessage(),
              QStringLiteral("Could not connect this store. Try again, or connect it in the RiRodav NOW app and refresh connections."));
}

// Builds changed options as one expression, which a derived fixture needs because the base
// constructor starts the service before the derived body runs.
FakeStoreAccountOptions withOptions(const std::function<void(FakeStoreAccountOptions &)> &change)
{
    FakeStoreAccountOptions options;
    change(options);
    return options;
}

class StoreAccountsExpiry : public StoreAccountsService
{
protected:
    StoreAccountsExpiry()
        : StoreAccountsService(withOptions([](FakeStoreAccountOptions &o) {
              // Three seconds on the compressed clock, about 0.3 real seconds. As approval never
              // comes, expiry is what ends the linking.
              o.deviceCodeLifetime = 3;
              o.neverApprove = true;
          }))
    {
    }
};

TEST_F(StoreAccountsExpiry, TheCodeExpiresOnTheClientsClock)
{
    loadStores();
    link(QStringLiteral("STEAM"));
    EXPECT_TRUE(linked.isEmpty());
    EXPECT_EQ(coordinator->errorMessage(), QStringLiteral("The code expired. Try again to get a new code."));
    // Polls at 1 s and about 2 s (later when a slow machine stretches each poll); none once the
    // code is 3 s old.
    EXPECT_GE(service->storeAccounts().tokenPolls(), 1);
    EXPECT_LE(service->storeAccounts().tokenPolls(), 2);
}

class StoreAccountsOversized : public StoreAccountsService
{
protected:
    StoreAccountsOversized()
        : StoreAccountsService(withOptions([](FakeStoreAccountOptions &o) { o.oversizedLinkReplies = true; }))
    {
    }
};

// The same refusal is seen twice: from the client as a schema error, and through the coordinator
// as the general message for the user.
TEST_F(StoreAccountsOversized, RepliesOverTheCapAreRefused)
{
    try {
        runSync(storeClient->startLinking(QStringLiteral("STEAM"), token), std::chrono::seconds(15));
        ADD_FAILURE() << "expected a refusal";
    } catch (const StoreConnectionError &error) {
        EXPECT_EQ(error.kind(), StoreConnectionError::Kind::schema);
    }
    // The list still loads with this option, so the failure that follows comes from the link
    // reply.
    loadStores();
    link(QStringLiteral("STEAM"));
    EXPECT_EQ(coordinator->errorMessage(),
              QStringLiteral("Could not connect this store. Try again, or connect it in the RiRodav NOW app and refresh connections."));
}

// Every way a link or unlink can fail at the service, each with the message the page shows.
struct FailureCase
{
    const char *name;
    // Changes the options before the service starts, so the fault is in place from the first
    // request.
    std::function<void(FakeStoreAccountOptions &)> service;
    // True disconnects UBISOFT_CONNECT, which the service lists as connected from the start; false
    // links STEAM.
    bool unlink;
    const char *message;
};

// GoogleTest finds this function through the type's namespace, so it has to stay beside
// FailureCase. It makes a failing case print its name instead of raw bytes.
void PrintTo(const FailureCase &failure, std::ostream *out)
{
    *out << failure.name;
}

class StoreAccountsFailures : public StoreAccountsService, public ::testing::WithParamInterface<FailureCase>
{
protected:
    // GetParam may be used this early because GoogleTest sets the parameter before it constructs
    // the fixture.
    StoreAccountsFailures() : StoreAccountsService(withOptions(GetParam().service)) {}
};

TEST_P(StoreAccountsFailures, ShowTheirMessage)
{
    loadStores();
    if (GetParam().unlink) {
        coordinator->disconnect(*find(QStringLiteral("UBISOFT_CONNECT")), QStringLiteral("user"), resolver(), current(), {});
        ASSERT_TRUE(waitIdle());
    } else {
        link(QStringLiteral("STEAM"));
        // This holds for linkNeverListed as well: the service accepts the link, but the callback
        // waits for the list to show it.
        EXPECT_TRUE(linked.isEmpty());
    }
    EXPECT_EQ(coordinator->errorMessage(), QString::fromUtf8(GetParam().message));
}

// The last lambda turns each case name into part of the test name, so names must be unique and
// made of letters, digits or underscores. An unknown poll error such as server_error falls back to
// the general message, while access_denied and expired_token have their own.
INSTANTIATE_TEST_SUITE_P(
    Service, StoreAccountsFailures,
    ::testing::Values(
        FailureCase{"denied", [](FakeStoreAccountOptions &o) { o.pollError = QStringLiteral("access_denied"); }, false,
                    "Account linking was not approved. Try again when you are ready."},
        FailureCase{"expiredAtTheService", [](FakeStoreAccountOptions &o) { o.pollError = QStringLiteral("expired_token"); },
                    false, "The code expired. Try again to get a new code."},
        FailureCase{"unknownPollError", [](FakeStoreAccountOptions &o) { o.pollError = QStringLiteral("server_error"); },
                    false,
                    "Could not connect this store. Try again, or connect it in the RiRodav NOW app and refresh connections."},
        FailureCase{"rateLimited", [](FakeStoreAccountOptions &o) { o.rateLimitLinking = true; }, false,
                    "Too many requests. Wait a moment and try again."},
        FailureCase{"linkNeverListed", [](FakeStoreAccountOptions &o) { o.linkSilently = true; }, false,
                    "Account linking finished, but the connection could not be confirmed. Refresh connections."},
        FailureCase{"unlinkNeverListed", [](FakeStoreAccountOptions &o) { o.ignoreUnlinks = true; }, true,
                    "Could not confirm the disconnection. Refresh connections before trying again."}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

TEST_F(StoreAccountsService, LibraryRefreshSyncsTheLinkedStoreAfterAFewSnapshots)
{
    // Built from the same services as the connections coordinator, but with a clock of its own.
    // loadStores is not needed here.
    const auto coordinatorOfTheApp = services.makeRefreshCoordinator(compressedScheduler());
    LibraryRefreshCoordinator &refresh = *coordinatorOfTheApp;
    int imports = 0;
    refresh.startRefresh(
        QStringLiteral("user"), std::nullopt, std::nullopt, resolver(), current(), [&imports]() {
            // The inner lambda captures nothing and takes the counter as a parameter. The closure
            // is a temporary that is gone after this statement, while a coroutine keeps its
            // parameters in its own frame.
            return [](int *count) -> QCoro::Task<LibraryImportResult> {
                ++*count;
                co_return LibraryImportResult{17, {QStringLiteral("new-game")}, {}};
            }(&imports);
        });
    ASSERT_TRUE(processEventsUntil([&] { return !refresh.hasActiveTask(); }, std::chrono::seconds(30)));
    // A single provider takes part, and the service saw a single sync trigger, for that same
    // store.
    ASSERT_EQ(refresh.state().providers.size(), 1);
    EXPECT_EQ(refresh.state().providers.at(0).providerCode, QStringLiteral("UBISOFT_CONNECT"));
    EXPECT_EQ(refresh.state().providers.at(0).phase, ProviderSyncPhase::succeeded(17));
    EXPECT_EQ(refresh.state().stage, FullLibraryRefreshStage::completed);
    EXPECT_EQ(service->storeAccounts().syncTriggers(), QStringList{QStringLiteral("UBISOFT_CONNECT")});
    // The library is imported once for the whole refresh, not once per snapshot.
    EXPECT_EQ(imports, 1);
    // Nothing submitted is left without an outcome, so a later refresh has no old submission to
    // follow up.
    EXPECT_TRUE(refresh.unresolvedSubmissionProviderCodes().empty());
}

} // namespace
} // namespace veltrana::e2e
