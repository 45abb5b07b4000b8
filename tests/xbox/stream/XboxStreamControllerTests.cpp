/*
 * Tests the life of a cloud session from creation to deletion, on two levels. The lifecycle client
 * runs against a scripted service and must hold one session at a time, giving it up only when it
 * counts as deleted. The stream controller runs against a fake lifecycle and runtime: a session is
 * handed to it as if launched, then stop() or destruction has to end the runtime, delete the
 * session and retry failed deletions. Unanswered AsyncResults and drainEvents() decide when a
 * waiting coroutine goes on. The last tests cover default waits, policy, redaction and the
 * time-zone offset.
 */
#include "VeltranaPhone/xbox/stream/XboxCloudSessionLifecycleClient.h"
#include "VeltranaPhone/xbox/stream/XboxCloudStreamController.h"
#include "VeltranaPhone/xbox/stream/XboxCloudStreamLifecycleError.h"

#include "VeltranaPhone/core/AsyncResult.h"

#include "tests/support/QtPrinters.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

#include <deque>

#include <time.h>

using namespace veltrana;
using namespace veltrana::xbox;
using namespace veltrana::testing;
using namespace std::chrono_literals;

namespace {

using StreamState = XboxCloudStreamState;

// The service side of the lifecycle client: each call takes the next scripted outcome, or waits
// until the test releases it.
class FakeSessionCalls : public XboxCloudSessionLifecycleAPI
{
public:
    // Each call waits on its own AsyncResult. The copy put in createReplies shares its outcome
    // with the one awaited here, so a test ends the call by setting that copy.
    QCoro::Task<XboxCloudSessionHandle> createSession(XboxCloudSessionCreateRequest) override
    {
        ++createCalls;
        AsyncResult<XboxCloudSessionHandle> reply;
        createReplies.push_back(reply);
        co_return co_await reply.wait();
    }

    QCoro::Task<> deleteSession(XboxCloudSessionHandle handle) override
    {
        // Recorded before the scripted outcome is looked at, so a deletion that fails is listed
        // too.
        deleted.push_back(handle.sessionPath);
        if (!deleteErrors.empty()) {
            // Copied and taken off the queue before the throw, so each outcome serves one call. A
            // null pointer means success, and so does an empty queue.
            std::exception_ptr error = deleteErrors.front();
            deleteErrors.pop_front();
            if (error)
                std::rethrow_exception(error);
        }
        co_return;
    }

    int createCalls = 0;
    std::vector<AsyncResult<XboxCloudSessionHandle>> createReplies;
    std::deque<std::exception_ptr> deleteErrors; // null: success
    std::vector<QString> deleted;
};

XboxCloudSessionHandle handle(const char *path)
{
    return XboxCloudSessionHandle{QString::fromUtf8(path)};
}

TEST(XboxSessionLifecycleClient, OneSessionAtATime)
{
    auto calls = std::make_shared<FakeSessionCalls>();
    auto client = std::make_shared<XboxCloudSessionLifecycleClient>(calls);

    // The reply is left open, so this create is still under way when the second one is tried.
    Started<XboxCloudStreamSessionToken> first(client->create({}));
    drainEvents();
    ASSERT_EQ(calls->createCalls, 1);
    try {
        // The refusal comes from the client itself: the call count stays at 1, so the service was
        // not asked.
        runSync(client->create({}));
        FAIL() << "second create accepted";
    } catch (const XboxCloudStreamLifecycleError &error) {
        EXPECT_EQ(error, XboxCloudStreamLifecycleError(XboxCloudStreamLifecycleError::Kind::sessionAlreadyActive));
    }
    EXPECT_EQ(calls->createCalls, 1);

    // The service's refusal reaches the caller unchanged, and a new create is accepted afterwards.
    calls->createReplies[0].setException(std::make_exception_ptr(XboxCloudSessionAPIError::unknownSession()));
    drainEvents();
    ASSERT_TRUE(first.isDone());
    EXPECT_THROW(first.rethrow(), XboxCloudSessionAPIError);
    // A failed create has to clear this mark, or the client would go on refusing new ones.
    EXPECT_FALSE(client->isCreatingSession());

    Started<XboxCloudStreamSessionToken> second(client->create({}));
    drainEvents();
    calls->createReplies[1].setValue(handle("/v5/sessions/cloud/A"));
    drainEvents();
    // The client must hold the very token it returned, since a later deletion is matched against
    // it.
    const XboxCloudStreamSessionToken token = second.take();
    EXPECT_EQ(client->heldToken(), token);
    EXPECT_EQ(token.description(), QStringLiteral("XboxCloudStreamSessionToken(identifier: <redacted>)"));
    EXPECT_FALSE(token.description().contains(token.identifier.toString(QUuid::WithoutBraces)));
}

TEST(XboxSessionLifecycleClient, DeleteTreatsAGoneSessionAsDeleted)
{
    using Op = XboxCloudSessionAPIOperation;
    struct Case
    {
        const char *name;
        std::exception_ptr error;
        bool result;
    };
    // A session that the service no longer has counts as deleted, so 404, 410 and unknown session
    // give true. The status alone does not decide: 404 counts when it comes from the delete
    // operation, not from another one. After 500 or a transport failure the session may still
    // exist, so the answer is false.
    const std::vector<Case> cases{
        {"success", nullptr, true},
        {"404", std::make_exception_ptr(XboxCloudSessionAPIError::httpFailure(Op::deleteSession, 404, std::nullopt)), true},
        {"410", std::make_exception_ptr(XboxCloudSessionAPIError::httpFailure(Op::deleteSession, 410, std::nullopt)), true},
        {"unknown session", std::make_exception_ptr(XboxCloudSessionAPIError::unknownSession()), true},
        {"500", std::make_exception_ptr(XboxCloudSessionAPIError::httpFailure(Op::deleteSession, 500, std::nullopt)), false},
        {"404 of another call", std::make_exception_ptr(XboxCloudSessionAPIError::httpFailure(Op::state, 404, std::nullopt)), false},
        {"transport", std::make_exception_ptr(XboxCloudSessionAPIError::transportFailure(Op::deleteSession)), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto calls = std::make_shared<FakeSessionCalls>();
        auto client = std::make_shared<XboxCloudSessionLifecycleClient>(calls);

        // Nothing held: nothing to send.
        EXPECT_TRUE(runSync(client->deleteSession(XboxCloudStreamSessionToken::make())));
        EXPECT_TRUE(calls->deleted.empty());

        Started<XboxCloudStreamSessionToken> created(client->create({}));
        drainEvents();
        calls->createReplies[0].setValue(handle("/v5/sessions/cloud/A"));
        drainEvents();
        const XboxCloudStreamSessionToken token = created.take();

        // A stale token never deletes the session held now.
        EXPECT_FALSE(runSync(client->deleteSession(XboxCloudStreamSessionToken::make())));
        EXPECT_TRUE(calls->deleted.empty());

        // Serves the next deletion only; the retry below finds an empty queue and succeeds.
        calls->deleteErrors.push_back(c.error);
        EXPECT_EQ(runSync(client->deleteSession(token)), c.result);
        EXPECT_EQ(calls->deleted, std::vector<QString>{QStringLiteral("/v5/sessions/cloud/A")});
        // The token is given up exactly when the deletion counts as done, since without it the
        // session could not be tried again.
        EXPECT_EQ(client->heldToken().has_value(), !c.result);
        if (!c.result) { // kept for a later try, which may succeed
            EXPECT_TRUE(runSync(client->deleteSession(token)));
        }
    }
}

// A lifecycle the controller drives; deletions answer from a script, or wait when `hold` is set.
class FakeLifecycle : public XboxCloudSessionLifecycleServing
{
public:
    QCoro::Task<XboxCloudStreamSessionToken> create(XboxCloudSessionCreateRequest) override
    {
        co_return XboxCloudStreamSessionToken::make();
    }

    QCoro::Task<bool> deleteSession(XboxCloudStreamSessionToken token) override
    {
        // Requests are noted in order, repeats included, so a retry shows as the same token twice.
        deleteRequests.push_back(token);
        // Holding comes before the script: a held call takes nothing from results and ends when
        // the test sets its reply.
        if (hold) {
            AsyncResult<bool> reply;
            heldReplies.push_back(reply);
            co_return co_await reply.wait();
        }
        // An empty script means success, so a test lists only the failures it wants.
        bool result = true;
        if (!results.empty()) {
            result = results.front();
            results.pop_front();
        }
        co_return result;
    }

    std::vector<XboxCloudStreamSessionToken> deleteRequests;
    std::deque<bool> results;
    bool hold = false;
    std::vector<AsyncResult<bool>> heldReplies;
};

// Writes down what the controller does to it. The list belongs to the fixture because the
// controller owns the runtime and may destroy it before the test reads the record. The other
// queries return empty values.
class FakeRuntime : public XboxCloudStreamRuntime
{
public:
    explicit FakeRuntime(std::vector<std::string> *events) : m_events(events) {}
    [[nodiscard]] std::shared_ptr<rtc::RemoteVideoTrack> videoTrack() const override { return nullptr; }
    [[nodiscard]] XboxCloudWebRTCConnectionState state() const override { return {}; }
    [[nodiscard]] bool microphoneEnabled() const override { return false; }
    void setMenuToggleHandler(std::function<void()> handler) override
    {
        // An empty std::function is how a handler is taken away, so setting and clearing are told
        // apart by it.
        m_events->push_back(handler ? "menu handler set" : "menu handler cleared");
    }
    void stop() override { m_events->push_back("runtime stopped"); }

private:
    std::vector<std::string> *m_events;
};

// Holds a controller with fakes around it. Tests arrange its condition through the controller's
// own setters, and states collects the state read back at each stateChanged signal.
struct XboxStreamController : ::testing::Test
{
    QDateTime now = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    std::shared_ptr<FakeLifecycle> lifecycle = std::make_shared<FakeLifecycle>();
    std::vector<std::string> runtimeEvents;
    std::vector<StreamState> states;
    // Declared last so that it is built after the members it uses and destroyed before them. Its
    // destruction still stops an adopted runtime, which writes to runtimeEvents.
    std::unique_ptr<XboxCloudStreamController> controller = makeController();

    std::unique_ptr<XboxCloudStreamController> makeController()
    {
        XboxCloudStreamController::Dependencies dependencies;
        // Reads the member at each call, so the controller's time is the fixture's and stands
        // still unless a test moves it.
        dependencies.now = [this] { return now; };
        auto made = std::make_unique<XboxCloudStreamController>(std::move(dependencies));
        // The closure keeps the raw pointer because the controller member is not assigned yet
        // while this runs and may later hold another object. The connection ends with its sender,
        // so the pointer is not used after that.
        QObject::connect(made.get(), &XboxCloudStreamController::stateChanged,
                         [this, raw = made.get()] { states.push_back(raw->state()); });
        return made;
    }

    // Puts the controller in the middle of a stream without a launch: an operation with a token, a
    // prepared stream and, if wanted, a runtime, then the streaming state and a resume window of
    // 60 seconds.
    XboxCloudStreamSessionToken adoptSession(bool withRuntime = true)
    {
        XboxCloudStreamController::ActiveOperation operation;
        operation.lifecycle = lifecycle;
        operation.token = XboxCloudStreamSessionToken::make();
        operation.preparedStream = XboxCloudPreparedStream{};
        if (withRuntime)
            operation.runtime = std::make_unique<FakeRuntime>(&runtimeEvents);
        // Taken before the operation is moved away, for the caller to compare with the deletions
        // requested.
        const XboxCloudStreamSessionToken token = operation.token;
        controller->adoptActiveOperation(std::move(operation));
        controller->setState(StreamState::of(StreamState::Kind::streaming));
        controller->setActiveGameID(QStringLiteral("game"));
        controller->setStreamingStartedAt(now);
        controller->setResumableSessionExpiresAt(now.addSecs(60));
        // Drops the change to streaming, so a test sees only the transitions that it causes
        // itself.
        states.clear();
        return token;
    }
};

TEST_F(XboxStreamController, StopOfANewControllerChangesNothing)
{
    // With nothing to end, stop() succeeds without passing through stopping and without a
    // deletion.
    EXPECT_TRUE(runSync(controller->stop()));
    EXPECT_EQ(controller->state(), StreamState::of(StreamState::Kind::idle));
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(lifecycle->deleteRequests.empty());
}

// The statistics, their mode and the colour facts start as their types do, announce only a real
// change, and outlive a stop, so the last figures of a stream stay readable after it.
TEST_F(XboxStreamController, StatisticsAndColourFactsAnnounceChangesAndOutliveAStop)
{
    EXPECT_EQ(controller->stats(), StreamStats{});
    EXPECT_EQ(controller->audioStats(), AudioStats{});
    EXPECT_EQ(controller->statsMode(), StreamStatsMode::off);
    EXPECT_EQ(controller->colorState(), StreamColorState::initial());

    int announced = 0;
    QObject::connect(controller.get(), &XboxCloudStreamController::streamFactsChanged, [&announced] { ++announced; });
    StreamStats stats;
    stats.bitrateKbps = 18'000;
    AudioStats audio;
    audio.outputChannels = 6;
    StreamColorState colour = StreamColorState::initial();
    colour.negotiatedMode = StreamColorMode::sdr10;
    // Two rounds of four setters make eight calls. The first round changes a value each time and
    // the second repeats it, which gives 4 announcements.
    for (int round = 0; round < 2; ++round) {
        controller->setStats(stats);
        controller->setAudioStats(audio);
        controller->setStatsMode(StreamStatsMode::standard);
        controller->setColorState(colour);
    }
    EXPECT_EQ(announced, 4) << "an equal assignment is stored silently";

    // This gives stop() a real session to end, so the values below are shown to survive the full
    // clean-up and not just a stop with nothing to do.
    adoptSession();
    EXPECT_TRUE(runSync(controller->stop()));
    EXPECT_EQ(controller->stats(), stats);
    EXPECT_EQ(controller->audioStats(), audio);
    EXPECT_EQ(controller->statsMode(), StreamStatsMode::standard);
    EXPECT_EQ(controller->colorState(), colour);
}

TEST_F(XboxStreamController, StopAfterAFailureReturnsToIdle)
{
    // No session is adopted, so there is only the failed state to leave. Unlike on a new
    // controller, stop() passes through stopping here.
    controller->setState(StreamState::failed(QStringLiteral("Xbox Cloud media disconnected.")));
    states.clear();
    EXPECT_TRUE(runSync(controller->stop()));
    EXPECT_EQ(states, (std::vector<StreamState>{StreamState::of(StreamState::Kind::stopping),
                                                StreamState::of(StreamState::Kind::idle)}));
}

TEST_F(XboxStreamController, StopShutsTheRuntimeDownAndRetriesAFailedDeletion)
{
    const XboxCloudStreamSessionToken token = adoptSession();
    // One failure is scripted; the second stop finds the list empty, so its deletion succeeds.
    lifecycle->results = {false};
    EXPECT_FALSE(runSync(controller->stop()));
    // The order matters: with the handler cleared first, a runtime that is shutting down can no
    // longer call back for a menu toggle.
    EXPECT_EQ(runtimeEvents, (std::vector<std::string>{"menu handler cleared", "runtime stopped"}));
    // A failed deletion does not keep the controller out of idle. The stop returns false and the
    // token is remembered, while the game, the start time and the resume window are reset.
    EXPECT_EQ(controller->state(), StreamState::of(StreamState::Kind::idle));
    EXPECT_TRUE(controller->hasPendingSessionDeletions());
    EXPECT_FALSE(controller->canResumeSession());
    EXPECT_FALSE(controller->activeGameID());
    EXPECT_FALSE(controller->streamingStartedAt());
    EXPECT_FALSE(controller->resumableSessionExpiresAt());
    EXPECT_EQ(controller->videoTrack(), nullptr);

    EXPECT_TRUE(runSync(controller->stop()));
    EXPECT_FALSE(controller->hasPendingSessionDeletions());
    // The same token appears twice: the second stop had no active session and worked from the
    // pending deletion.
    EXPECT_EQ(lifecycle->deleteRequests, (std::vector<XboxCloudStreamSessionToken>{token, token}));
    EXPECT_EQ(runtimeEvents.size(), 2u); // the runtime went with the first stop
}

TEST_F(XboxStreamController, OverlappingStopsShareOneDeletion)
{
    adoptSession();
    // Keeps the deletion open, so that the second stop arrives while the first is still waiting.
    lifecycle->hold = true;
    Started<bool> first(controller->stop());
    Started<bool> second(controller->stop());
    drainEvents();
    // One reply is waiting and not two, so the second stop has joined the deletion under way
    // instead of sending its own.
    ASSERT_EQ(lifecycle->heldReplies.size(), 1u);
    EXPECT_EQ(controller->state(), StreamState::of(StreamState::Kind::stopping));
    lifecycle->heldReplies[0].setValue(true);
    drainEvents();
    ASSERT_TRUE(first.isDone());
    ASSERT_TRUE(second.isDone());
    EXPECT_TRUE(first.value());
    EXPECT_TRUE(second.value());
    EXPECT_EQ(lifecycle->deleteRequests.size(), 1u);
    EXPECT_EQ(controller->state(), StreamState::of(StreamState::Kind::idle));
    // Idle is set once, by the later stop.
    EXPECT_EQ(std::count(states.begin(), states.end(), StreamState::of(StreamState::Kind::idle)), 1);
}

TEST_F(XboxStreamController, StopWaitsForTheLaunchItCancels)
{
    // Decides when the launch returns, so the test can look at the controller while stop() is
    // waiting. The launch refers to this and to sawCancel, which therefore have to outlive it.
    AsyncResult<void> launchEnds;
    bool sawCancel = false;
    controller->startLaunch([&](CancellationToken token) -> QCoro::Task<> {
        co_await launchEnds.wait();
        // Read after the wait, when stop() has already run, so it shows that the launch was told
        // to cancel and not merely waited for.
        sawCancel = token.isCancelled();
        // A launch that ends in an error must not turn the stop into a failure; true is expected
        // below.
        throw std::runtime_error("launch gave up");
    });
    Started<bool> stopping(controller->stop());
    drainEvents();
    // If stop() were done here, the launch could still be running after idle had been announced.
    EXPECT_FALSE(stopping.isDone());
    EXPECT_EQ(controller->state(), StreamState::of(StreamState::Kind::stopping));
    launchEnds.setValue();
    drainEvents();
    ASSERT_TRUE(stopping.isDone());
    EXPECT_TRUE(stopping.value());
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(controller->state(), StreamState::of(StreamState::Kind::idle));
}

TEST_F(XboxStreamController, ResumableOnlyWithinTheWindowAndOutsideStreaming)
{
    struct Case
    {
        const char *name;
        // Changes what adoptSession() leaves behind, which is a streaming controller with 60
        // seconds left to resume.
        std::function<void(XboxStreamController &)> arrange;
        bool resumable;
    };
    // With now at 12:00:00 the adopted window ends at 12:01:00. An end of 12:00:00 is already too
    // late, so the end has to lie strictly after now. The rows about the window go to idle first,
    // because streaming alone would make the answer false and hide what they check.
    const std::vector<Case> cases{
        {"paused within the window",
         [](XboxStreamController &f) { f.controller->setState(StreamState::of(StreamState::Kind::connecting)); }, true},
        {"streaming", [](XboxStreamController &) {}, false},
        {"no window",
         [](XboxStreamController &f) {
             f.controller->setState(StreamState::of(StreamState::Kind::idle));
             f.controller->setResumableSessionExpiresAt(std::nullopt);
         },
         false},
        {"window ends now",
         [](XboxStreamController &f) {
             f.controller->setState(StreamState::of(StreamState::Kind::idle));
             f.controller->setResumableSessionExpiresAt(f.now);
         },
         false},
        {"window passed",
         [](XboxStreamController &f) {
             f.controller->setState(StreamState::of(StreamState::Kind::idle));
             f.controller->setResumableSessionExpiresAt(f.now.addSecs(-1));
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new controller, as the state and expiry set for one would carry over to
        // the next.
        controller = makeController();
        adoptSession();
        c.arrange(*this);
        EXPECT_EQ(controller->canResumeSession(), c.resumable);
    }
    controller = makeController();
    adoptSession(false);
    // State and window would allow a resume here, so the missing runtime is what refuses it.
    controller->setState(StreamState::of(StreamState::Kind::idle));
    EXPECT_FALSE(controller->canResumeSession()) << "no runtime";
}

TEST_F(XboxStreamController, ReleaseDeletesTheHeldSessionAndEveryPendingOne)
{
    // Two sessions whose deletions failed, then a third still held when the controller goes.
    lifecycle->results = {false, false};
    const XboxCloudStreamSessionToken first = adoptSession();
    EXPECT_FALSE(runSync(controller->stop()));
    // The second stop tries the pending deletion as well as its own, so it takes two failures to
    // leave both pending.
    lifecycle->results = {false, false};
    const XboxCloudStreamSessionToken second = adoptSession();
    EXPECT_FALSE(runSync(controller->stop()));
    ASSERT_EQ(controller->pendingSessionDeletionCount(), 2u);
    // This one is not stopped, so the controller still holds it when it is destroyed.
    const XboxCloudStreamSessionToken held = adoptSession();
    // Forgets the earlier attempts, so that both lists hold only what the destruction causes.
    lifecycle->deleteRequests.clear();
    runtimeEvents.clear();

    controller.reset();
    // The deletions are coroutines and may need the event loop to go on. The fixture shares the
    // lifecycle, so their requests can still be read when the controller is gone.
    drainEvents();
    // Destruction stops the runtime without clearing the menu handler first, unlike stop().
    EXPECT_EQ(runtimeEvents, std::vector<std::string>{"runtime stopped"});
    std::vector<XboxCloudStreamSessionToken> requested = lifecycle->deleteRequests;
    // The order of the deletions is not part of the promise, so both lists are sorted before they
    // are compared.
    std::sort(requested.begin(), requested.end());
    std::vector<XboxCloudStreamSessionToken> expected{first, second, held};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(requested, expected);
}

TEST(XboxStreamControllerValues, SleepsPolicyAndRedactedPreparedStream)
{
    // Seconds come in as a double and are held between 0 and 3600: 0.25 gives 250 ms, and 1e9
    // gives one hour. NaN has to become 0 by a rule of its own, as its comparisons are false and a
    // plain range check could let it through.
    EXPECT_EQ(clampedStreamSleepDuration(-5), 0ms);
    EXPECT_EQ(clampedStreamSleepDuration(0), 0ms);
    EXPECT_EQ(clampedStreamSleepDuration(std::numeric_limits<double>::quiet_NaN()), 0ms);
    EXPECT_EQ(clampedStreamSleepDuration(0.25), 250ms);
    EXPECT_EQ(clampedStreamSleepDuration(1e9), 3600s);

    // The four waits of a running stream, as a controller gets them by default: clamped, and
    // ended by their token.
    const XboxCloudStreamController::Dependencies dependencies;
    for (const XboxCloudStreamSleep &sleep : {dependencies.keepAliveSleep, dependencies.monitorSleep,
                                              dependencies.reconnectSleep, dependencies.reconnectDeadlineSleep}) {
        ASSERT_TRUE(sleep);
        // A wait of -1 is clamped to none, so the two seconds given to runSync are only a limit
        // for the test.
        runSync(sleep(-1, {}), std::chrono::seconds(2));
        CancellationSource cancellation;
        // Even clamped this would last an hour, so within the test it can end only through the
        // cancellation.
        Started<void> sleeping(sleep(1e9, cancellation.token()));
        cancellation.cancel();
        drainEvents();
        ASSERT_TRUE(sleeping.isDone());
        EXPECT_THROW(sleeping.rethrow(), CancellationError);
    }

    const XboxCloudStreamControllerPolicy &policy = XboxCloudStreamControllerPolicy::standard();
    // Pins the standard values in the order of the fields, so a change to one of them has to be
    // made here as well.
    EXPECT_EQ(policy, (XboxCloudStreamControllerPolicy{3, 1, 3600, 0.25, 3, 1, 30}));

    // The path, the token and the correlation vector all contain the word SECRET, so one search of
    // the description finds a leak of any of the three. The endpoint is expected to appear in
    // clear.
    XboxCloudPreparedStream prepared;
    prepared.signalingContext.endpointBaseURL = QUrl(QStringLiteral("https://wus.core.gssv-play-prod.xboxlive.com"));
    prepared.signalingContext.sessionPath = QStringLiteral("/v5/sessions/cloud/SECRET-PATH");
    prepared.signalingContext.gsToken = QStringLiteral("SECRET-TOKEN");
    prepared.signalingContext.correlationVector = QStringLiteral("SECRET-CV.1.0");
    const QString text = prepared.description();
    EXPECT_TRUE(text.startsWith(QStringLiteral("XboxCloudPreparedStream(configuration: "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("endpointBaseURL: https://wus.core.gssv-play-prod.xboxlive.com")));
    EXPECT_FALSE(text.contains(QStringLiteral("SECRET")));
}

// The launch settings' time-zone offset, by default this machine's zone's offset now, in whole
// minutes; zones off the hour and west of UTC included (none of them keeps summer time).
TEST(XboxStreamControllerValues, TheTimeZoneOffsetIsTheMachinesInMinutes)
{
    // qgetenv() gives a null array for an unset variable and an empty one for a variable set to
    // nothing. The end of the test needs that difference to put things back as they were.
    const QByteArray saved = qgetenv("TZ");
    // East of UTC is positive: Kolkata at +5:30 gives 5 * 60 + 30 = 330, Kathmandu at +5:45 gives
    // 345, and the Marquesas at -9:30 give -570. The half and quarter hours would expose a
    // calculation in whole hours.
    const struct
    {
        const char *zone;
        qint64 minutes;
    } cases[] = {{"UTC", 0}, {"Asia/Kolkata", 330}, {"Asia/Kathmandu", 345}, {"Pacific/Marquesas", -570}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zone);
        qputenv("TZ", c.zone);
        // The C library keeps the zone it has read, so it has to be told to look at TZ again after
        // the change.
        tzset();
        EXPECT_EQ(XboxCloudStreamController::Dependencies{}.timezoneOffsetMinutes(), c.minutes);
    }
    if (saved.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    // The zone is global to the process; without this, later tests would run in the last zone of
    // the table.
    tzset();
}

} // namespace
