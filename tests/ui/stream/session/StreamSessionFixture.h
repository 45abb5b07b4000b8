/*
 * Puts one StreamViewSession on top of recording fakes, so that a test can script what the service
 * answers and then read what the screen asked for. A test fills in the fakes and `parts`, calls
 * make() or start(), and checks the lists and counters that the calls left behind. The
 * orchestrator and the coordinator are real and take their time from the same virtual clock as the
 * screen, so their waits pass as a test or runUntil moves that clock. Answers come at once unless
 * a test supplies an AsyncResult, which keeps a claim or a stop pending until the test sets it.
 */
#pragma once

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/gfn/session/SessionOrchestrationClient.h"
#include "VeltranaPhone/ui/stream/session/StreamViewSession.h"
#include "tests/gfn/session/OrchestratorTestSupport.h"
#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/TaskTesting.h"

#include <QList>
#include <QSet>

#include <deque>
#include <memory>
#include <stdexcept>
#include <variant>

namespace veltrana::testing {

// A polled session with a server address, as a claim or a ready poll gives it.
inline SessionInfo sessionWith(const QString &id, qint64 status, std::optional<qint64> queuePosition = std::nullopt,
                               std::optional<qint64> seatSetupStep = std::nullopt)
{
    SessionInfo session = polledSession(id, status, queuePosition, seatSetupStep);
    session.streamingBaseUrl = QStringLiteral("https://base.example");
    session.serverIp = QStringLiteral("10.0.0.5");
    return session;
}

// The session service as the orchestrator sees it; answers at once. Creations come from a script,
// polls report the session ready unless told otherwise, stops succeed unless the session is listed
// in `failingStops` or a pending stop is wanted.
class ImmediateOrchestrationClient final : public SessionOrchestrationClient
{
public:
    // Each creation takes the front entry: a session is returned, an exception is thrown. A test
    // that expects no creation leaves this empty, and then an unexpected one cannot succeed.
    std::deque<std::variant<SessionInfo, std::exception_ptr>> creates;
    std::function<SessionInfo(const QString &sessionId, int pollNumber)> poll = [](const QString &id, int) {
        return sessionWith(id, 2);
    };
    QSet<QString> failingStops;
    std::optional<AsyncResult<void>> holdStops; // when set, every stop waits for it
    QList<SessionCreateRequest> createCalls;
    QStringList pollCalls;
    QStringList stopCalls;
    // Only stopSession fills this. The end action of parkedLease adds to stopCalls alone, so the
    // two lists line up by index only in tests without such a lease.
    QList<std::optional<QString>> stopServers;

    QCoro::Task<SessionInfo> createSession(SessionCreateRequest request, CancellationToken = {}) override
    {
        // Recorded before the script is read, so a creation that goes on to fail is counted too.
        createCalls.append(request);
        // The body is a coroutine, so this exception is stored in the returned task and reaches
        // the caller at its co_await, not at the call itself.
        if (creates.empty())
            throw std::runtime_error("no creation scripted");
        // Copied out first, because pop_front destroys the entry.
        auto next = creates.front();
        creates.pop_front();
        if (auto *failure = std::get_if<std::exception_ptr>(&next))
            std::rethrow_exception(*failure);
        co_return std::get<SessionInfo>(next);
    }

    QCoro::Task<SessionInfo> pollSession(QString sessionId, QString, QString, std::optional<QString>,
                                         std::optional<QString>, QString, QString, CancellationToken = {}) override
    {
        pollCalls.append(sessionId);
        // The current call is already in the list, so the first poll of a session passes 1. The
        // count is kept per session id: a poll of another session does not raise it.
        co_return poll(sessionId, int(pollCalls.count(sessionId)));
    }

    QCoro::Task<void> stopSession(QString sessionId, QString, QString, std::optional<QString> serverIp,
                                  std::optional<QString>, std::optional<QString>, CancellationToken = {}) override
    {
        // Recorded before any wait, so a test can see that a stop is under way while holdStops
        // still keeps it open.
        stopCalls.append(sessionId);
        stopServers.append(serverIp);
        if (holdStops) {
            // The local copy shares its result with the member and stays valid if the test
            // replaces or clears holdStops while this stop is suspended.
            const AsyncResult<void> hold = *holdStops;
            co_await hold.wait();
        }
        // Looked up after the wait, so a held stop can still be refused, by the list as it stands
        // when the stop resumes.
        if (failingStops.contains(sessionId))
            throw std::runtime_error("stop refused");
    }
};

// Answers from public fields that are read anew on each call. A test can therefore change the
// signed-in user in the middle of a session and see how later steps react to it.
class FakeAccount final : public StreamAccount
{
public:
    std::optional<AuthSession> signedIn;
    QString token = QStringLiteral("TOKEN");
    std::exception_ptr tokenFailure;
    int tokenRequests = 0;

    [[nodiscard]] std::optional<AuthSession> session() const override { return signedIn; }
    QCoro::Task<QString> validServiceToken(CancellationToken) override
    {
        // Counted before the failure check, so a refused request also raises the number. Zero
        // means that an attempt never got as far as asking for a token.
        ++tokenRequests;
        if (tokenFailure)
            std::rethrow_exception(tokenFailure);
        co_return token;
    }
};

class FakeGames final : public StreamGamesModel
{
public:
    std::optional<SavedSessionRecord> record;
    std::optional<SubscriptionInfo> membership;
    std::function<std::optional<GameInfo>(const GameInfo &)> variantStatus = [](const GameInfo &game) {
        return std::optional<GameInfo>(game);
    };
    // Kept apart from `membership`: a refresh returns this value and does not store it, so
    // subscription() goes on giving its earlier answer. While this is empty, a refresh throws.
    std::optional<SubscriptionInfo> refreshedMembership;
    // The history of saves, where `record` holds only the newest. After two saves, saved.first()
    // still shows the first one, which lets a test compare a record before and after an update.
    QList<SavedSessionRecord> saved;
    QStringList stopped;
    QStringList stoppedForAccount;
    int cleared = 0;
    int resumableCleared = 0;
    int recentlyPlayed = 0;
    int variantStatusRequests = 0;
    int activeSessionRefreshes = 0;

    [[nodiscard]] std::optional<SavedSessionRecord> lastSession() const override { return record; }
    void saveLastSession(SavedSessionRecord value) override
    {
        saved.append(value);
        record = value;
    }
    void clearLastSession() override
    {
        ++cleared;
        record.reset();
    }
    // Only counted. Unlike clearLastSession it leaves `record` in place, so lastSession() still
    // returns it afterwards.
    void clearResumableSession() override { ++resumableCleared; }
    void markSessionStopped(QString sessionId) override { stopped.append(sessionId); }
    void markSessionStoppedForAccount(QString sessionId, QString, QString) override { stoppedForAccount.append(sessionId); }
    void markRecentlyPlayed(GameInfo) override { ++recentlyPlayed; }
    [[nodiscard]] std::optional<SubscriptionInfo> subscription() const override { return membership; }
    QCoro::Task<std::optional<GameInfo>> fetchVariantStatus(GameInfo game) override
    {
        ++variantStatusRequests;
        co_return variantStatus(game);
    }
    QCoro::Task<SubscriptionInfo> refreshSubscription() override
    {
        if (!refreshedMembership)
            throw std::runtime_error("membership unavailable");
        co_return *refreshedMembership;
    }
    QCoro::Task<> refreshActiveSessions() override
    {
        ++activeSessionRefreshes;
        co_return;
    }
};

// Stands for the service the screen claims sessions through. Its `stops` list is separate from the
// stopCalls of ImmediateOrchestrationClient, so a check on stops has to read the list of the
// object that the stop went through.
class FakeSessionService final : public StreamSessionService
{
public:
    struct Claim
    {
        QString sessionId, serverIp, token, base;
        std::optional<QString> zone, clientId, deviceId;
        QString appId;
    };

    // Answers a claim; may throw. Without one a claim returns the session ready.
    std::function<SessionInfo(const Claim &)> onClaim = [](const Claim &claim) { return sessionWith(claim.sessionId, 2); };
    std::deque<AsyncResult<SessionInfo>> heldClaims; // used first, in order, when present
    QList<Claim> claims;
    QList<ActiveSessionInfo> listed;
    QStringList stops;
    // Where each stop went and as whose device: server address, client id.
    QList<std::pair<std::optional<QString>, std::optional<QString>>> stopTargets;

    QCoro::Task<SessionInfo> claimSession(QString sessionId, QString serverIp, QString token, QString base,
                                          std::optional<QString> zone, std::optional<QString> clientId,
                                          std::optional<QString> deviceId, QString appId, StreamSettings,
                                          CancellationToken cancellation) override
    {
        // Filled by position, so the values must follow the field order of Claim. Several
        // neighbours are plain strings, and swapping two of them would still compile.
        const Claim claim{sessionId, serverIp, token, base, zone, clientId, deviceId, appId};
        claims.append(claim);
        // The entry is removed before the wait, so a claim made while an earlier one is pending
        // takes the next entry. With one held result, the first claim waits and the second is
        // answered by onClaim at once.
        if (!heldClaims.empty()) {
            const AsyncResult<SessionInfo> held = heldClaims.front();
            heldClaims.pop_front();
            // The wait receives the caller's token, so that a cancellation can reach a claim the
            // test has not answered yet.
            co_return co_await held.wait(cancellation);
        }
        co_return onClaim(claim);
    }
    QCoro::Task<QList<ActiveSessionInfo>> activeSessions(QString, QString, CancellationToken) override { co_return listed; }
    QCoro::Task<> stopSession(QString sessionId, QString, QString, std::optional<QString> serverIp,
                              std::optional<QString> clientId, std::optional<QString>, CancellationToken) override
    {
        stops.append(sessionId);
        stopTargets.append({serverIp, clientId});
        co_return;
    }
};

// Goes straight to the streaming state on connect and reaches its other states only through
// disconnect and markFailed. The reconnect hook is stored but not called here; a test that wants a
// reconnect has to call `hook` itself.
class FakeStream final : public StreamConnection
{
public:
    StreamState current;
    int disconnects = 0;
    QStringList failures;
    ReconnectHook hook;
    QList<SessionInfo> connects;
    // The `last` values describe the newest connect only. An empty one can mean that nothing has
    // connected or that the connect passed none, so a check for nullopt needs a check of
    // `connects` beside it.
    std::optional<bool> lastAllowsHDR;
    std::optional<QString> lastTier;
    std::optional<QDateTime> lastStartedAt;
    std::optional<QStringList> lastSupportedControls;
    bool paused = false;
    // Counts each call, even one that repeats the current value, so a test can notice a needless
    // write that `paused` alone would hide.
    int pauseWrites = 0;
    int pauseUpdates = 0;

    [[nodiscard]] StreamState state() const override { return current; }
    void disconnect() override
    {
        ++disconnects;
        current = StreamState::idle();
    }
    void markFailed(QString message) override
    {
        failures.append(message);
        current = StreamState::failed(message);
    }
    void setOnReconnectNeeded(ReconnectHook value) override { hook = std::move(value); }
    QCoro::Task<> connect(SessionInfo session, StreamSettings, std::optional<bool> allowsHDR,
                          std::optional<QString> tier, std::optional<QDateTime> startedAt,
                          std::optional<QStringList> supportedControls) override
    {
        connects.append(session);
        lastSupportedControls = supportedControls;
        lastAllowsHDR = allowsHDR;
        lastTier = tier;
        lastStartedAt = startedAt;
        current = StreamState::streaming();
        co_return;
    }
    [[nodiscard]] bool overlayInputPaused() const override { return paused; }
    void setOverlayInputPaused(bool value) override
    {
        ++pauseWrites;
        paused = value;
    }
    void updateInputPause() override { ++pauseUpdates; }
};

// The default app identifier decides whether a saved record belongs to this game: the road tests
// resume a record with 100013311 and stop one with 999.
inline GameInfo gameWithApp(const QString &appId = QStringLiteral("100013311"))
{
    GameInfo game;
    game.id = QStringLiteral("game-1");
    game.title = QStringLiteral("Loop Racer");
    GameVariant variant;
    variant.id = QStringLiteral("variant-1");
    variant.appId = appId;
    game.variants.append(variant);
    game.playType = GamePlayType::readyToPlay;
    return game;
}

inline AuthSession accountSession(const QString &idpId = QStringLiteral("NVIDIA-IDP"))
{
    AuthSession session;
    session.provider.idpId = idpId;
    session.provider.streamingServiceUrl = QStringLiteral("https://service.example/");
    session.user.userId = QStringLiteral("user-1");
    session.user.membershipTier = QStringLiteral("PERFORMANCE");
    return session;
}

// One stream screen's session side over fakes, the real orchestrator and the real coordinator,
// all on one virtual clock.
struct StreamSessionFixture
{
    // Members are destroyed in reverse order, so the clock, declared first, outlives the
    // orchestrator, coordinator and screen that use its time source.
    VirtualClock clock;
    std::shared_ptr<ImmediateOrchestrationClient> client = std::make_shared<ImmediateOrchestrationClient>();
    std::shared_ptr<SessionOrchestrator> orchestrator = std::make_shared<SessionOrchestrator>(
        client, SessionOrchestrationScheduler::fromTimeSource(clock.timeSource()), 2.0, 3, clock.timeSource().uuid);
    // Owned here, while `parts` gets only a raw pointer. The screen is declared last and so is
    // destroyed before the coordinator it points to.
    std::unique_ptr<CloudSessionCoordinator> coordinator = std::make_unique<CloudSessionCoordinator>(clock.timeSource());
    std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>();
    std::shared_ptr<FakeGames> games = std::make_shared<FakeGames>();
    std::shared_ptr<FakeSessionService> service = std::make_shared<FakeSessionService>();
    std::shared_ptr<FakeStream> stream = std::make_shared<FakeStream>();
    std::shared_ptr<FakeHTTPTransport> adTransport = std::make_shared<FakeHTTPTransport>();
    QList<QList<ActiveSessionInfo>> confirmations;
    bool confirmAnswer = true;
    int dismissals = 0;
    QList<LoadingPhase> phases;
    StreamViewSessionParts parts;
    std::unique_ptr<StreamViewSession> screen;

    StreamSessionFixture()
    {
        account->signedIn = accountSession();
        parts.game = gameWithApp();
        parts.account = account;
        parts.games = games;
        parts.coordinator = coordinator.get();
        parts.service = service;
        parts.orchestrator = orchestrator;
        parts.stream = stream;
        parts.defaultSessionBaseURL = QStringLiteral("https://default.example/");
        parts.serviceIdpId = QStringLiteral("NVIDIA-IDP");
        parts.serviceDomain = QStringLiteral("service.example");
        // This and other callbacks below capture `this`, so the fixture has to stay where it was
        // built; a moved fixture would leave them pointing at the old object.
        parts.now = [this] { return clock.now(); };
        parts.uuid = clock.timeSource().uuid;
        parts.fetchServerInfo = [](QString, QString) -> QCoro::Task<GFNServerInfo> { co_return GFNServerInfo{}; };
        parts.videoCapabilities = [](ColorModePreference) { return LocalVideoCapabilities{}; };
        parts.confirmEndingSessions = [this](QList<ActiveSessionInfo> sessions) -> QCoro::Task<bool> {
            confirmations.append(sessions);
            co_return confirmAnswer;
        };
        parts.adReportTransport = adTransport;
        parts.requestHeaders = [](QString token, QString clientId, QString deviceId) {
            return cloudmatch::HeaderMap{{"Authorization", "GFNJWT " + token.toUtf8()},
                                         {"nv-client-id", clientId.toUtf8()},
                                         {"x-device-id", deviceId.toUtf8()}};
        };
        parts.onDismiss = [this] { ++dismissals; };
        adTransport->setFallback([](const HTTPRequest &) { return FakeHTTPTransport::reply(200, "{}"); });
    }

    // Creates the screen without beginning an attempt. Tests that change the game or the sessions
    // in `parts` do so before this call.
    StreamViewSession &make()
    {
        screen = std::make_unique<StreamViewSession>(parts);
        // Connected after construction, so a phase set inside the constructor is not recorded.
        // Equal neighbours are stored once, but a phase that returns later is stored again: A, A,
        // B, A becomes A, B, A.
        QObject::connect(screen.get(), &StreamViewSession::loadingPhaseChanged, [this] {
            if (phases.isEmpty() || !(phases.last() == screen->loadingPhase()))
                phases.append(screen->loadingPhase());
        });
        return *screen;
    }

    // Moves the virtual clock from deadline to deadline until the task ends; bounded in steps.
    template <typename Done>
    void runUntil(Done done, int maxSteps = 400)
    {
        for (int step = 0; step < maxSteps && !done(); ++step) {
            drainEvents(1);
            // The condition is tested again after the events have run, so the clock does not move
            // past the moment at which it came true. With no deadline left, only events can bring
            // progress.
            if (!done() && !clock.advanceToNextDeadline())
                drainEvents(1);
        }
    }

    void runAttempt()
    {
        // The current attempt is looked up on each check, so after a restart this waits for the
        // newest attempt and not for the one it replaced.
        runUntil([this] { return screen->currentAttempt().isDone(); });
        if (!screen->currentAttempt().isDone())
            throw std::runtime_error("the start attempt did not finish");
    }

    // Makes the screen and runs its first attempt to its end.
    StreamViewSession &start()
    {
        make().begin();
        runAttempt();
        return *screen;
    }

    [[nodiscard]] bool hasPhase(LoadingPhase::Kind kind) const
    {
        // Only the kind is compared; a queue phase matches whatever position it carries.
        for (const LoadingPhase &phase : phases)
            if (phase.kind == kind)
                return true;
        return false;
    }

    // A lease the app still holds for `sessionId`, parked until `seconds` from now, whose end
    // action stops the session through the orchestrator.
    CloudServerSessionLease parkedLease(const QString &sessionId, int seconds = 110)
    {
        CloudServerSessionActions actions;
        const auto orchestratorRef = orchestrator;
        const auto clientRef = client;
        // Adds to the same list as the client's own stops, so one look at stopCalls shows whether
        // the lease was ended and in which order.
        actions.end = [clientRef, sessionId]() -> QCoro::Task<bool> {
            clientRef->stopCalls.append(sessionId);
            co_return true;
        };
        const CloudServerSessionLease lease =
            coordinator->reserveServerSession(CloudGamingProvider::riRodavNow, sessionId, std::move(actions));
        coordinator->parkServerSession(lease.id, clock.now().addSecs(seconds));
        // Read again from the coordinator, because the value returned by the reservation dates
        // from before the parking.
        return *coordinator->serverSession();
    }
};

} // namespace veltrana::testing
