/*
 * Tests the view model behind the cloud mode: saving settings, handing over or stopping a stream,
 * refreshing the library and looking up account access. The fixture builds a real catalog view
 * model and mode view model over fakes that record calls and hold their answers until the test
 * gives them. A typical test starts a task, waits until the fake has been asked, checks the state
 * in between, then answers and waits for the task to finish. Answering before the request has
 * arrived would find no entry to complete, so that order matters throughout.
 */
#include "tests/xbox/catalog/CatalogItems.h"

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/storage/PreferenceKeys.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogMemoryCache.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogPresentation.h"
#include "VeltranaPhone/xbox/mode/XboxCloudModeViewModel.h"

#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

#include <deque>

namespace veltrana::xbox {
namespace {

using veltrana::testing::drainEvents;
using veltrana::testing::processEventsUntil;
using veltrana::testing::runSync;
using veltrana::testing::Started;
using Phase = XboxCloudModeViewModel::ContentAccessPhase;
using RefreshKind = XboxLibraryRefreshState::Kind;
using StreamState = XboxCloudStreamState;

// The fixed present for the catalog, the controllers and the answers, so expiry and refresh times
// can be compared exactly.
const QDateTime startTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC);

// A catalog service whose fetches the test answers one at a time.
class HeldCatalogClient final : public XboxCatalogClient
{
public:
    QCoro::Task<std::optional<QString>> catalogMarket(XboxCloudAuthorizedAccount) override
    {
        co_return QStringLiteral("US");
    }
    QCoro::Task<XboxCatalogFetch> fetchCatalog(XboxCloudAuthorizedAccount, QString) override
    {
        // Queues a new pending result and waits on a copy of it. The copy is needed because the
        // test pops the queue entry when it answers, while this coroutine may still be waiting. No
        // cancellation reaches this wait, so a fetch ends only through answer or fail.
        answers.emplace_back();
        const AsyncResult<XboxCatalogFetch> answer = answers.back();
        co_return co_await answer;
    }
    QCoro::Task<XboxCatalogItem> fetchTitleDetails(XboxCloudAuthorizedAccount, QString, QString) override
    {
        throw Error("no details here");
        // Never reached, but it makes the function a coroutine, so the error travels through the
        // task instead of being thrown at the call.
        co_return {};
    }
    // Just counts; pending fetches stay pending, which lets a test deliver an answer after the
    // cancellation.
    void cancelAll() override { ++cancelAlls; }

    // Answers the oldest waiting fetch, so the queue must not be empty. Extra items come first:
    // answering A and C with an extra D gives D, A, C.
    void answer(const QStringList &ids, std::vector<XboxCatalogItem> extra = {})
    {
        std::vector<XboxCatalogItem> items = std::move(extra);
        for (const QString &id : ids)
            items.push_back(testing::item(id));
        // The handle is copied before the pop destroys the queue entry, and the entry is gone
        // before the waiting code can carry on.
        AsyncResult<XboxCatalogFetch> answered = answers.front();
        answers.pop_front();
        answered.setValue(XboxCatalogFetch{XboxCatalogSnapshot(items, fetchedAt), QStringLiteral("US")});
    }
    // Ends the oldest waiting fetch with an error; as with answer, one must be waiting.
    void fail()
    {
        AsyncResult<XboxCatalogFetch> answered = answers.front();
        answers.pop_front();
        answered.setException(std::make_exception_ptr(Error("service unavailable")));
    }

    // Fetches not yet answered, oldest first. An empty queue means that none has arrived since the
    // last answer.
    std::deque<AsyncResult<XboxCatalogFetch>> answers;
    // Read when a fetch is answered, not when it starts, so a test can change it at any time
    // before the answer.
    QDateTime fetchedAt = startTime;
    int cancelAlls = 0;
};

class NoActivity final : public XboxCatalogActivityPersistence
{
public:
    QCoro::Task<CloudCatalogActivityLease> loadCatalogActivity(QString) override { co_return {}; }
    QCoro::Task<bool> saveCatalogActivity(CloudCatalogActivityLease, QString) override { co_return true; }
    QCoro::Task<> removeCatalogActivity(QString) override { co_return; }
};

// Only `save` matters to the mode; the rest of the store is never reached.
class RecordingPreferences final : public GamesPersistence
{
public:
    void save(QJsonValue value, QString key) override { saves.emplace_back(key, value); }
    QCoro::Task<GamesSnapshot> loadGamesSnapshot(std::optional<QString>) override { co_return {}; }
    void saveLastSession(std::optional<QJsonObject>) override {}
    void saveScopedValue(QJsonValue, QString, std::optional<QString>) override {}
    QCoro::Task<std::optional<QJsonArray>> loadCatalogGames(QString, std::optional<QString>) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<> saveCatalogGames(QJsonArray, QString, std::optional<QString>) override { co_return; }
    QCoro::Task<QJsonArray> loadLibraryGames(QString) override { co_return {}; }
    QCoro::Task<> saveLibraryGames(QJsonArray, QString) override { co_return; }
    QCoro::Task<> saveCatalogSnapshot(QJsonArray, QString, std::optional<QString>, std::uint64_t) override { co_return; }
    QCoro::Task<> saveLibrarySnapshot(QJsonArray, std::optional<QString>, std::uint64_t) override { co_return; }
    QCoro::Task<> saveOwnershipCaches(QJsonArray, std::optional<QJsonArray>, std::optional<QString>, QString,
                                      std::optional<QString>, std::uint64_t) override
    {
        co_return;
    }
    QCoro::Task<> removeLegacyCacheFiles() override { co_return; }

    // The deadzones saved, in order; every save must be under the settings key.
    std::vector<double> savedDeadzones() const
    {
        // Decodes the stored JSON back into settings, so a value that did not survive the
        // conversion would show up here. A wrong key is reported but does not stop the collection.
        std::vector<double> deadzones;
        for (const auto &[key, value] : saves) {
            EXPECT_EQ(key, preferencekeys::xboxStreamSettings);
            deadzones.push_back(XboxCloudStreamSettings::fromJson(value.toObject()).controllerDeadzone);
        }
        return deadzones;
    }

    std::vector<std::pair<QString, QJsonValue>> saves;
};

// Holds access lookups by index. Entries are kept after their answer, so index 1 is the second
// lookup for the whole test.
class ScriptedContentAccess final : public XboxContentAccessProviding
{
public:
    QCoro::Task<XboxContentAccessSnapshot> snapshot(XboxCloudAuthorizedAccount, QString market, QString offeringID,
                                                    CancellationToken cancel) override
    {
        // Request, token and reply are appended together and share an index. The reply is copied
        // out of the vector because a later lookup may reallocate it. The token is recorded but
        // not waited on, so a cancelled lookup stays open until the test answers it.
        requests.push_back(market + QLatin1Char('/') + offeringID);
        tokens.push_back(cancel);
        replies.emplace_back();
        const AsyncResult<XboxContentAccessSnapshot> reply = replies.back();
        co_return co_await reply;
    }
    QCoro::Task<> invalidateAccount(XboxCloudAuthorizedAccount) override { co_return; }

    // Completes the lookup at `index`, which must already have been made, or `at` throws. An empty
    // tier is still a successful answer: the account was looked up and has no membership.
    void answer(std::size_t index, std::optional<XboxMembershipTier> tier)
    {
        XboxContentAccessSnapshot snapshot;
        snapshot.membershipTier = tier;
        snapshot.fetchedAt = startTime;
        replies.at(index).setValue(snapshot);
    }

    QStringList requests;
    std::vector<CancellationToken> tokens;
    std::vector<AsyncResult<XboxContentAccessSnapshot>> replies;
};

// A cloud session the controller holds; deletions answer from a script.
class ScriptedLifecycle final : public XboxCloudSessionLifecycleServing
{
public:
    QCoro::Task<XboxCloudStreamSessionToken> create(XboxCloudSessionCreateRequest) override
    {
        co_return XboxCloudStreamSessionToken::make();
    }
    QCoro::Task<bool> deleteSession(XboxCloudStreamSessionToken) override
    {
        // Each attempt is counted and takes the next scripted result. Once the script is empty,
        // deletions succeed.
        ++deletes;
        bool result = true;
        if (!results.empty()) {
            result = results.front();
            results.pop_front();
        }
        co_return result;
    }

    std::deque<bool> results;
    int deletes = 0;
};

// Gives a controller a runtime to own, with no video, no microphone and nothing to shut down.
class QuietRuntime final : public XboxCloudStreamRuntime
{
public:
    [[nodiscard]] std::shared_ptr<rtc::RemoteVideoTrack> videoTrack() const override { return nullptr; }
    [[nodiscard]] XboxCloudWebRTCConnectionState state() const override { return {}; }
    [[nodiscard]] bool microphoneEnabled() const override { return false; }
    void setMenuToggleHandler(std::function<void()>) override {}
    void stop() override {}
};

class XboxCloudModeViewModelTest : public ::testing::Test
{
protected:
    XboxCloudModeViewModelTest() { m_model = make(); }

    // Builds a model wired to the fixture. The callbacks capture the fixture and read its members
    // when called, so a test may set the next controller, the retained one or the stored settings
    // after this returns.
    std::unique_ptr<XboxCloudModeViewModel> make()
    {
        XboxCatalogViewModel::Collaborators catalogParts;
        catalogParts.makeClient = [this] { return m_catalogClient; };
        catalogParts.account = m_account;
        catalogParts.cache = std::make_shared<XboxCatalogMemoryCache>();
        catalogParts.activityPersistence = std::make_shared<NoActivity>();
        catalogParts.presentationBuilder = std::make_shared<XboxCatalogPresentationWorker>();
        catalogParts.now = [] { return startTime; };

        XboxCloudModeViewModel::Collaborators parts;
        parts.catalogViewModel = std::make_unique<XboxCatalogViewModel>(catalogParts);
        // An entry in m_transferTokens shows that a new controller was asked for; taking over a
        // retained one leaves the list as it was.
        parts.makeStreamController = [this](XboxCloudModeViewModel::TransferTokenFunction token) {
            m_transferTokens.push_back(std::move(token));
            return m_nextController;
        };
        // Hands out the retained controller without clearing it, so the test can still compare
        // against it after the model has taken it over.
        parts.streamControllerRetention.retainedController = [this](const XboxCloudAuthorizedAccount &account) {
            EXPECT_EQ(account, m_account);
            return m_retained;
        };
        parts.streamControllerRetention.retainController =
            [this](std::shared_ptr<XboxCloudStreamController> controller, const XboxCloudAuthorizedAccount &account) {
                // The address is noted before the move, after which `controller` is empty.
                EXPECT_EQ(account, m_account);
                m_retainCalls.push_back(controller.get());
                m_retained = std::move(controller);
            };
        // Only records the call; m_retained keeps its controller, and tests look at the recorded
        // address.
        parts.streamControllerRetention.releaseController = [this](const XboxCloudStreamController *controller) {
            m_releaseCalls.push_back(controller);
        };
        // Counts how often a client is made, to show that the model keeps the one it has.
        parts.makeContentAccessClient = [this]() -> std::shared_ptr<XboxContentAccessProviding> {
            ++m_contentClientsMade;
            return m_contentAccess;
        };
        parts.resolveContentAccessOfferingID = [](XboxCloudAuthorizedAccount) -> QCoro::Task<QString> {
            co_return QStringLiteral("xgpuweb");
        };
        parts.resolveNetworkTestTarget = [](XboxCloudAuthorizedAccount) -> QCoro::Task<CloudNetworkTestTarget> {
            co_return CloudNetworkTestTarget{QStringLiteral("127.0.0.1"), QStringLiteral("West Europe")};
        };
        parts.account = m_account;
        parts.persistence = m_preferences;
        parts.loadStreamSettings = [this] { return m_stored; };
        auto model = std::make_unique<XboxCloudModeViewModel>(std::move(parts));
        // Connected after construction, so the list holds changes made from here on, in order and
        // with repeats.
        QObject::connect(model.get(), &XboxCloudModeViewModel::propertyChanged,
                         [this](XboxCloudModeViewModel::Property property) { m_announced.push_back(property); });
        return model;
    }

    static XboxCloudStreamSettings withDeadzone(double deadzone)
    {
        XboxCloudStreamSettings settings;
        settings.controllerDeadzone = deadzone;
        return settings;
    }

    // A controller holding a session, either paused within its resume window or streaming.
    std::shared_ptr<XboxCloudStreamController> controllerWithSession(bool resumable)
    {
        // The controller gets the same clock as the catalog, so an expiry of startTime plus 60
        // seconds is still ahead and the resume window is open.
        XboxCloudStreamController::Dependencies dependencies;
        dependencies.now = [] { return startTime; };
        auto controller = std::make_shared<XboxCloudStreamController>(std::move(dependencies));
        XboxCloudStreamController::ActiveOperation operation;
        operation.lifecycle = m_lifecycle;
        operation.token = XboxCloudStreamSessionToken::make();
        operation.preparedStream = XboxCloudPreparedStream{};
        operation.runtime = std::make_unique<QuietRuntime>();
        controller->adoptActiveOperation(std::move(operation));
        // The state decides between the two cases; the operation and the expiry are the same in
        // both.
        controller->setState(StreamState::of(resumable ? StreamState::Kind::connecting : StreamState::Kind::streaming));
        controller->setResumableSessionExpiresAt(startTime.addSecs(60));
        return controller;
    }

    // Gives up after five seconds and returns false, so a lost answer fails the surrounding
    // ASSERT_TRUE instead of hanging the run.
    static bool waitFor(const std::function<bool()> &done) { return processEventsUntil(done, std::chrono::seconds(5)); }

    XboxCloudAuthorizedAccount m_account{"authorization-1", "scope-1", QStringLiteral("Player"), startTime.addDays(1)};
    std::shared_ptr<HeldCatalogClient> m_catalogClient = std::make_shared<HeldCatalogClient>();
    std::shared_ptr<RecordingPreferences> m_preferences = std::make_shared<RecordingPreferences>();
    std::shared_ptr<ScriptedContentAccess> m_contentAccess = std::make_shared<ScriptedContentAccess>();
    std::shared_ptr<ScriptedLifecycle> m_lifecycle = std::make_shared<ScriptedLifecycle>();
    XboxCloudStreamSettings m_stored = withDeadzone(0.3);
    std::shared_ptr<XboxCloudStreamController> m_nextController;
    std::shared_ptr<XboxCloudStreamController> m_retained;
    std::vector<XboxCloudModeViewModel::TransferTokenFunction> m_transferTokens;
    std::vector<const XboxCloudStreamController *> m_retainCalls;
    std::vector<const XboxCloudStreamController *> m_releaseCalls;
    std::vector<XboxCloudModeViewModel::Property> m_announced;
    int m_contentClientsMade = 0;
    // Declared last so that it is destroyed first, while the members its callbacks read still
    // exist.
    std::unique_ptr<XboxCloudModeViewModel> m_model;
};

TEST_F(XboxCloudModeViewModelTest, SettingsAreSavedOnceLoadedAndOnlyTheLastChangeOfATurn)
{
    // Until the stored settings have been read, a save could overwrite them with a value built on
    // defaults, so this change must not reach the store.
    m_model->setStreamSettings(withDeadzone(0.2));
    drainEvents();
    EXPECT_TRUE(m_preferences->saves.empty()) << "a change before the stored settings were read";

    m_model->loadStreamSettings();
    drainEvents();
    // The stored 0.3 replaces the early 0.2.
    EXPECT_EQ(m_model->streamSettings(), withDeadzone(0.3));
    EXPECT_TRUE(m_preferences->saves.empty()) << "reading the settings writes them back";

    // Loading may announce a change, so the list is emptied to see just what the next calls add.
    m_announced.clear();
    m_model->setStreamSettings(withDeadzone(0.3));
    drainEvents();
    EXPECT_TRUE(m_preferences->saves.empty()) << "an equal value";
    EXPECT_TRUE(m_announced.empty());

    // Both changes are announced at once, but the save waits for the event loop. By then 0.5 has
    // replaced 0.4, so one save with 0.5 is left.
    m_model->setStreamSettings(withDeadzone(0.4));
    m_model->setStreamSettings(withDeadzone(0.5));
    EXPECT_TRUE(m_preferences->saves.empty()) << "saved before the turn was over";
    drainEvents();
    EXPECT_EQ(m_preferences->savedDeadzones(), std::vector<double>{0.5});
    EXPECT_EQ(m_announced, (std::vector{XboxCloudModeViewModel::Property::streamSettings,
                                        XboxCloudModeViewModel::Property::streamSettings}));
}

TEST_F(XboxCloudModeViewModelTest, FlushSavesAtOnceInPlaceOfThePendingSave)
{
    // The same rule as for a change holds for a flush: without a load there is nothing to write.
    runSync(m_model->flushStreamSettings());
    EXPECT_TRUE(m_preferences->saves.empty()) << "nothing was read, so nothing is known to save";

    m_model->loadStreamSettings();
    m_model->setStreamSettings(withDeadzone(0.6));
    runSync(m_model->flushStreamSettings());
    // The change to 0.6 had already scheduled a save. Running the event loop after the flush shows
    // that it was dropped, since otherwise 0.6 would appear twice.
    drainEvents();
    EXPECT_EQ(m_preferences->savedDeadzones(), std::vector<double>{0.6});
}

// Runs deactivation against four kinds of held session. In each case the model lets go of the
// controller; what differs is whether the session is deleted and whether the retention is asked to
// keep or release the controller.
TEST_F(XboxCloudModeViewModelTest, DeactivationHandsOverOrStopsTheStream)
{
    struct Case
    {
        const char *name;
        bool resumable;
        std::vector<bool> deletionResults; // one failed stop first leaves a deletion pending
        bool stoppedAtDeactivation;
        bool retained;
        bool released;
    };
    // A resumable session is kept without a deletion. A streaming one is stopped, and released
    // only if its deletion succeeds; after a failed one neither callback runs. If an earlier
    // deletion is still pending, the controller is kept and no new deletion is tried.
    const std::vector<Case> cases{
        {"resumable session", true, {}, false, true, false},
        {"nothing to keep", false, {true}, true, false, true},
        {"deletion fails at the stop", false, {false}, true, false, false},
        {"a deletion still pending", false, {false, false}, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_lifecycle->results = {c.deletionResults.begin(), c.deletionResults.end()};
        m_lifecycle->deletes = 0;
        m_retainCalls.clear();
        m_releaseCalls.clear();
        // A controller left from the case before would be taken over by the new model, and no new
        // one would be made.
        m_retained.reset();
        m_model = make();
        m_nextController = controllerWithSession(c.resumable);
        // Two scripted results mark the pending case. The first failure is used up by this stop,
        // which leaves a deletion outstanding, and the second would answer if deactivation wrongly
        // tried to delete.
        if (c.deletionResults.size() == 2) {
            // A stop whose deletion failed, then a new session that is streaming.
            EXPECT_FALSE(runSync(m_nextController->stop()));
            XboxCloudStreamController::ActiveOperation operation;
            operation.lifecycle = m_lifecycle;
            operation.token = XboxCloudStreamSessionToken::make();
            operation.runtime = std::make_unique<QuietRuntime>();
            m_nextController->adoptActiveOperation(std::move(operation));
            m_nextController->setState(StreamState::of(StreamState::Kind::streaming));
            // The stop above already counted one deletion. Starting again from zero makes the
            // check below count those of the deactivation alone.
            m_lifecycle->deletes = 0;
        }
        const std::shared_ptr<XboxCloudStreamController> controller =
            m_model->streamController([](CancellationToken) -> QCoro::Task<QString> { co_return QStringLiteral("t"); });
        ASSERT_EQ(controller, m_nextController);
        ASSERT_EQ(m_transferTokens.size(), 1u);
        // Emptied so that the next case again expects exactly one new controller.
        m_transferTokens.clear();

        runSync(m_model->deactivateProviderMode());
        EXPECT_EQ(m_model->activeStreamController(), nullptr);
        EXPECT_EQ(m_lifecycle->deletes > 0, c.stoppedAtDeactivation);
        EXPECT_EQ(m_retainCalls, c.retained ? std::vector<const XboxCloudStreamController *>{controller.get()}
                                            : std::vector<const XboxCloudStreamController *>{});
        EXPECT_EQ(m_releaseCalls, c.released ? std::vector<const XboxCloudStreamController *>{controller.get()}
                                             : std::vector<const XboxCloudStreamController *>{});
        m_nextController.reset();
    }
}

TEST_F(XboxCloudModeViewModelTest, ARetainedControllerIsTakenOverBeforeANewOneIsMade)
{
    m_retained = controllerWithSession(true);
    const auto token = [](CancellationToken) -> QCoro::Task<QString> { co_return QStringLiteral("t"); };
    // m_nextController is null here, so a model that made a new controller instead would fail this
    // check as well as the next.
    EXPECT_EQ(m_model->streamController(token), m_retained);
    EXPECT_TRUE(m_transferTokens.empty());

    // Stopping it gives it back to the retention only once nothing is left to delete.
    m_lifecycle->results = {true};
    runSync(m_model->stopActiveStream());
    // The scripted deletion succeeded, so nothing is left to retry and the controller can be
    // released.
    EXPECT_EQ(m_releaseCalls, std::vector<const XboxCloudStreamController *>{m_retained.get()});
    EXPECT_EQ(m_model->activeStreamController(), nullptr);

    const CloudNetworkTestTarget target = runSync(m_model->networkTestTarget());
    EXPECT_EQ(target.displayName, QStringLiteral("West Europe"));
}

// Follows one refresh through its states while an access lookup is already running, then checks
// the summary it ends with.
TEST_F(XboxCloudModeViewModelTest, LibraryRefreshSumsUpTheCatalogAndTheAccountAccess)
{
    // A first catalog, then the refresh's: one title gone, two new, one of them not playable.
    Started<void> first(m_model->refreshLibrary());
    // The fetch must have arrived before it is answered, because answer takes the front of the
    // queue.
    ASSERT_TRUE(waitFor([&] { return !m_catalogClient->answers.empty(); }));
    m_catalogClient->answer({"A", "B"});
    ASSERT_TRUE(waitFor([&] { return first.isDone(); }));
    ASSERT_EQ(m_model->libraryRefreshState().kind, RefreshKind::completed);

    // Left unanswered on purpose: the refresh then has to stop at its account access step, where
    // the state in between can be checked.
    Started<void> contentAccess(m_model->loadContentAccess(QStringLiteral("US")));
    ASSERT_TRUE(waitFor([&] { return !m_contentAccess->replies.empty(); }));
    EXPECT_EQ(m_model->contentAccessPhase(), Phase::loading);

    // A later fetch time tells the second catalog from the first, and the summary must carry it.
    m_catalogClient->fetchedAt = startTime.addSecs(600);
    Started<void> refreshing(m_model->refreshLibrary());
    ASSERT_TRUE(waitFor([&] { return !m_catalogClient->answers.empty(); }));
    EXPECT_EQ(m_model->libraryRefreshState(), XboxLibraryRefreshState::refreshingCatalog());
    XboxCatalogItem locked = testing::item("D");
    // The one route needs eligibility, so D counts as a title but not as a playable one.
    locked.routes = {testing::route("T-D", XboxCloudRouteAvailability::requiresEligibility)};
    m_catalogClient->answer({"A", "C"}, {locked});

    // The catalog goes from A and B to D, A and C. C and D are new, B is gone, A and C are
    // playable, and there are three titles in all.
    const XboxLibraryRefreshSummary summary{2, 1, 2, 3, startTime.addSecs(600)};
    ASSERT_TRUE(waitFor([&] { return m_model->libraryRefreshState().kind == RefreshKind::refreshingAccountAccess; }));
    EXPECT_EQ(m_model->libraryRefreshState(), XboxLibraryRefreshState::refreshingAccountAccess(summary));
    // One answer finishes both tasks, because the refresh waits for the lookup already running.
    m_contentAccess->answer(0, XboxMembershipTier::ultimate);
    ASSERT_TRUE(waitFor([&] { return refreshing.isDone() && contentAccess.isDone(); }));
    EXPECT_EQ(m_model->libraryRefreshState(), XboxLibraryRefreshState::completed(summary, true));
    EXPECT_EQ(m_model->membershipTier(), XboxMembershipTier::ultimate);
    EXPECT_EQ(m_model->contentAccessPhase(), Phase::loaded);
    // A single request shows that the refresh joined that lookup instead of sending its own.
    EXPECT_EQ(m_contentAccess->requests, QStringList{QStringLiteral("US/xgpuweb")});

    // From a finished refresh, cancelling only returns to idle.
    m_model->cancelLibraryRefresh();
    EXPECT_EQ(m_model->libraryRefreshState(), XboxLibraryRefreshState::idle());
    EXPECT_EQ(m_catalogClient->cancelAlls, 0);
    EXPECT_EQ(m_model->contentAccessPhase(), Phase::loaded);
}

// The flag in the failed state says whether an earlier catalog is still there to show. The first
// refresh fails with nothing loaded and gives false; after one success, the next failure gives
// true.
TEST_F(XboxCloudModeViewModelTest, AFailedRefreshTellsWhetherTheLastCatalogStaysShown)
{
    Started<void> empty(m_model->refreshLibrary());
    ASSERT_TRUE(waitFor([&] { return !m_catalogClient->answers.empty(); }));
    m_catalogClient->fail();
    ASSERT_TRUE(waitFor([&] { return empty.isDone(); }));
    EXPECT_EQ(m_model->libraryRefreshState(), XboxLibraryRefreshState::failed(false));

    Started<void> filled(m_model->refreshLibrary());
    ASSERT_TRUE(waitFor([&] { return !m_catalogClient->answers.empty(); }));
    m_catalogClient->answer({"A"});
    ASSERT_TRUE(waitFor([&] { return filled.isDone(); }));

    Started<void> failing(m_model->refreshLibrary());
    ASSERT_TRUE(waitFor([&] { return !m_catalogClient->answers.empty(); }));
    m_catalogClient->fail();
    ASSERT_TRUE(waitFor([&] { return failing.isDone(); }));
    EXPECT_EQ(m_model->libraryRefreshState(), XboxLibraryRefreshState::failed(true));
}

// Deactivates with a catalog fetch, an access lookup and a settings save all outstanding, on top
// of a membership already loaded. The work has to be cancelled and the account data cleared, while
// the settings are written and kept.
TEST_F(XboxCloudModeViewModelTest, DeactivatingMidRefreshCancelsItAndClearsTheAccountAccess)
{
    m_model->loadStreamSettings();
    m_model->setStreamSettings(withDeadzone(0.7));
    Started<void> contentAccess(m_model->loadContentAccess(QStringLiteral("US")));
    ASSERT_TRUE(waitFor([&] { return !m_contentAccess->replies.empty(); }));
    // The first lookup is completed so that there is a tier to clear; without it the check for an
    // empty tier would prove nothing.
    m_contentAccess->answer(0, XboxMembershipTier::essential);
    ASSERT_TRUE(waitFor([&] { return contentAccess.isDone(); }));
    ASSERT_EQ(m_model->membershipTier(), XboxMembershipTier::essential);

    Started<void> lookup(m_model->loadContentAccess(QStringLiteral("US")));
    Started<void> refreshing(m_model->refreshLibrary());
    // Both calls must have reached their fakes before deactivation, or there would be nothing
    // running to cancel.
    ASSERT_TRUE(waitFor([&] { return !m_catalogClient->answers.empty() && m_contentAccess->replies.size() == 2; }));
    ASSERT_EQ(m_model->libraryRefreshState(), XboxLibraryRefreshState::refreshingCatalog());

    runSync(m_model->deactivateProviderMode());
    EXPECT_EQ(m_model->libraryRefreshState(), XboxLibraryRefreshState::idle());
    EXPECT_GE(m_catalogClient->cancelAlls, 1) << "the catalog fetch was left running";
    // Index 1 is the second lookup; the first was answered before the deactivation.
    EXPECT_TRUE(m_contentAccess->tokens.at(1).isCancelled()) << "the access lookup was left running";
    EXPECT_EQ(m_model->membershipTier(), std::nullopt);
    EXPECT_EQ(m_model->contentAccessPhase(), Phase::idle);
    // Settings belong to the user's preferences rather than the account access, so they survive,
    // and so does the loaded flag.
    EXPECT_EQ(m_model->streamSettings(), withDeadzone(0.7));
    EXPECT_TRUE(m_model->hasLoadedSettings());
    EXPECT_EQ(m_preferences->savedDeadzones(), std::vector<double>{0.7}) << "deactivation flushes the settings";

    // Late answers of the cancelled work change nothing.
    m_catalogClient->answer({"A"});
    // The fakes ignore cancellation and still hold both calls open. Answering them now sends real
    // results into a model that has moved on, and these must be thrown away.
    m_contentAccess->answer(1, XboxMembershipTier::ultimate);
    ASSERT_TRUE(waitFor([&] { return refreshing.isDone() && lookup.isDone(); }));
    drainEvents();
    EXPECT_EQ(m_model->libraryRefreshState(), XboxLibraryRefreshState::idle());
    EXPECT_EQ(m_model->membershipTier(), std::nullopt);
    EXPECT_EQ(m_model->contentAccessPhase(), Phase::idle);
    // The late catalog held A, so an empty list shows that it was not taken in.
    EXPECT_TRUE(m_model->catalogViewModel().allItems().empty());
}

TEST_F(XboxCloudModeViewModelTest, AFailedAccessLookupLeavesItUnavailable)
{
    Started<void> lookup(m_model->loadContentAccess(QStringLiteral("GB")));
    ASSERT_TRUE(waitFor([&] { return !m_contentAccess->replies.empty(); }));
    // Set directly on the held reply, since answer can only deliver a snapshot.
    m_contentAccess->replies[0].setException(std::make_exception_ptr(Error("no entitlements")));
    ASSERT_TRUE(waitFor([&] { return lookup.isDone(); }));
    EXPECT_EQ(m_model->contentAccessPhase(), Phase::unavailable);
    EXPECT_EQ(m_model->membershipTier(), std::nullopt);

    // The client is made once and kept for the next lookup.
    Started<void> again(m_model->loadContentAccess(QStringLiteral("GB")));
    // The failed reply stays in the list, so the second lookup is the one that brings the size to
    // two.
    ASSERT_TRUE(waitFor([&] { return m_contentAccess->replies.size() == 2; }));
    m_contentAccess->answer(1, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return again.isDone(); }));
    // No tier came back, yet the phase is loaded: having no membership is a valid answer and
    // differs from a failed lookup.
    EXPECT_EQ(m_model->contentAccessPhase(), Phase::loaded);
    EXPECT_EQ(m_contentClientsMade, 1);
}

} // namespace
} // namespace veltrana::xbox
