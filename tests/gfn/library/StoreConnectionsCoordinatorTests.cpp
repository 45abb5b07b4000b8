/*
 * Runs the linking, unlinking and list-loading flows of StoreConnectionsCoordinator against a
 * scripted service on a simulated clock, so long waits can be checked to the half second. A test
 * sets the client's answers first, then starts a flow, and lets runUntil move the clock until the
 * coordinator is idle or has reached a wanted phase. The client sleeps on the same clock as the
 * coordinator, so the send times it records are the sum of both sides' waits. Callbacks, rejected
 * tokens and phase changes gather in lists that the assertions compare afterwards.
 */
#include "VeltranaPhone/gfn/library/StoreConnectionsCoordinator.h"

#include "tests/gfn/library/LibraryTestSupport.h"

#include <gtest/gtest.h>

#include <deque>

namespace veltrana {
namespace {

using testing::SchedulerClock;
using PhaseKind = StoreConnectionPhase::Kind;
using Poll = std::function<StoreTokenPollResult()>;

// An expired store also requires a reconnect, and it may still be marked connected: store(code,
// true, true) is the entry that must not pass as a confirmed link. Linking is supported by
// default, so a test of the refusal has to switch it off.
StoreConnection store(const QString &code, bool connected, bool expired = false)
{
    StoreConnection s;
    s.code = code;
    s.displayName = code;
    s.isConnected = connected;
    s.isExpired = expired;
    s.requiresReconnect = expired;
    s.supportsSync = true;
    s.supportsLinking = true;
    return s;
}

// Both times are in seconds. The codes and addresses are fixed, so two calls with the same numbers
// compare equal, which lets a test check the phase's authorization against a fresh one.
StoreDeviceAuthorization authorization(double expiresIn = 600, double interval = 5)
{
    return {QStringLiteral("device-code"), QStringLiteral("ABCD1234"), QUrl(QStringLiteral("https://link.example/a")),
            QUrl(QStringLiteral("https://link.example/a?code=ABCD1234")), expiresIn, interval};
}

Poll answer(StoreTokenPollResult result)
{
    return [result] { return result; };
}
Poll failing(StoreConnectionError error)
{
    // The explicit return type is needed: a lambda that only throws would be deduced as returning
    // void and would not convert to Poll.
    return [error]() -> StoreTokenPollResult { throw error; };
}

// A free coroutine with a by-value parameter keeps the token in its own frame, so it does not
// depend on the lambda that called it still being alive.
QCoro::Task<QString> fixedToken(QString token)
{
    co_return token;
}

// The account-linking service scripted per call; each answer comes after 0.5 s on the clock.
class ScriptedStoreConnectionClient final : public StoreConnectionClient
{
public:
    explicit ScriptedStoreConnectionClient(SchedulerClock &time) : m_time(time) {}

    // The read number starts at 1 and counts over the client's whole life, not per flow, so an
    // answer that depends on it has to allow for earlier reads.
    std::function<QList<StoreConnection>(const QString &token, int read)> list = [](const QString &, int) {
        return QList<StoreConnection>{};
    };
    std::function<StoreDeviceAuthorization(const QString &code, const QString &token)> start =
        [](const QString &, const QString &) { return authorization(); };
    // Answers are used up from the front, one per poll. Once the queue is empty, polls answer
    // pending, so a flow that goes on too long ends by its code expiring.
    std::deque<Poll> polls;
    std::function<void(const QString &code, const QString &token)> unlinkAnswer = [](const QString &, const QString &) {};

    QList<double> pollTimes;
    QList<double> listTimes;
    QStringList tokens;

    QCoro::Task<QList<StoreConnection>> fetchStoreConnections(QString accessToken, QString, CancellationToken token) override
    {
        // The time is noted before the wait, so the lists hold when a request was sent, even if it
        // is cancelled before its answer.
        listTimes.append(m_time.now());
        tokens.append(accessToken);
        // Fixed before the suspension, so a later read that starts meanwhile cannot change the
        // number this one passes to the script.
        const int read = static_cast<int>(listTimes.size());
        co_await testing::after(m_time.clock, 0.5, token);
        co_return list(accessToken, read);
    }
    QCoro::Task<StoreDeviceAuthorization> startLinking(QString code, QString accessToken, CancellationToken token) override
    {
        tokens.append(accessToken);
        co_await testing::after(m_time.clock, 0.5, token);
        co_return start(code, accessToken);
    }
    QCoro::Task<StoreTokenPollResult> pollLinkingToken(QString, CancellationToken token) override
    {
        pollTimes.append(m_time.now());
        co_await testing::after(m_time.clock, 0.5, token);
        if (polls.empty())
            co_return StoreTokenPollResult::pending;
        // Copied out before pop_front, which destroys the element that front() refers to. The call
        // comes last because it may throw, and a failing answer must be used up too.
        const Poll next = polls.front();
        polls.pop_front();
        co_return next();
    }
    QCoro::Task<void> unlink(QString code, QString accessToken, CancellationToken token) override
    {
        tokens.append(accessToken);
        co_await testing::after(m_time.clock, 0.5, token);
        unlinkAnswer(code, accessToken);
    }

private:
    SchedulerClock &m_time;
};

// Holds one coordinator with a 30 s confirmation timeout and everything its callbacks write to.
// Members are built in declaration order: the clock comes first because the client keeps a
// reference to it, and the coordinator takes both.
class StoreLinkingFlow : public ::testing::Test
{
protected:
    StoreLinkingFlow()
    {
        // Connected after construction, so the starting idle phase is not in the list; a full
        // linking flow records requesting, authorizing, confirming and idle.
        QObject::connect(&coordinator, &StoreConnectionsCoordinator::phaseChanged,
                         [this] { phases.append(coordinator.phase().kind); });
    }

    // The token's number is the count of rejections plus one: token-1 until something is rejected,
    // then token-2. Being static with a plain pointer, the coroutine keeps no reference to the
    // lambda made in resolver().
    static QCoro::Task<QString> resolve(StoreLinkingFlow *self, std::optional<QString> rejected)
    {
        if (rejected)
            self->rejectedTokens.append(*rejected);
        co_return QStringLiteral("token-%1").arg(self->rejectedTokens.size() + 1);
    }
    TokenResolver resolver()
    {
        return [this](std::optional<QString> rejected) { return resolve(this, std::move(rejected)); };
    }
    UserCheck userCheck()
    {
        // Reads the flag at every call, so a test can set userCurrent to false in the middle of a
        // flow and the next check sees it.
        return [this] { return userCurrent; };
    }
    void connectStore(const StoreConnection &s)
    {
        coordinator.connect(s, QStringLiteral("user"), resolver(), userCheck(),
                            [this](const StoreConnection &c) { linked.append(c); });
    }
    void disconnectStore(const StoreConnection &s)
    {
        coordinator.disconnect(s, QStringLiteral("user"), resolver(), userCheck(),
                               [this](const StoreConnection &c) { unlinked.append(c); });
    }
    // Gives false if the flow does not end, so callers assert on it before they look at results.
    bool runToIdle()
    {
        return time.runUntil([this] { return !coordinator.isBusy(); });
    }

    SchedulerClock time;
    std::shared_ptr<ScriptedStoreConnectionClient> client = std::make_shared<ScriptedStoreConnectionClient>(time);
    StoreConnectionsCoordinator coordinator{client, time.scheduler(), 30.0};
    bool userCurrent = true;
    QStringList rejectedTokens;
    QList<StoreConnection> linked;
    QList<StoreConnection> unlinked;
    QList<PhaseKind> phases;
};

// The full successful path. The first poll goes out at 0.5 + 5 = 5.5 s and is answered at 6; the
// slow-down arrives at 11.5 s and raises the interval to 10 s, which also holds after the next
// pending answer: 22 + 10 = 32.
TEST_F(StoreLinkingFlow, LinksByDeviceCodeThroughPendingAndSlowDown)
{
    const StoreConnection steam = store(QStringLiteral("STEAM"), false);
    client->polls = {answer(StoreTokenPollResult::pending), answer(StoreTokenPollResult::slowDown),
                     answer(StoreTokenPollResult::pending), answer(StoreTokenPollResult::linked)};
    client->list = [](const QString &, int) { return QList<StoreConnection>{store(QStringLiteral("STEAM"), true)}; };

    connectStore(steam);
    // The phase must change inside connect itself, since the clock has not moved yet.
    EXPECT_EQ(coordinator.phase(), StoreConnectionPhase::of(PhaseKind::requesting, QStringLiteral("STEAM")));
    EXPECT_EQ(coordinator.activeStoreCode(), QStringLiteral("STEAM"));
    // The authorization is carried by the phase, so it is compared while the flow stands in
    // authorizing, before runToIdle takes it back to idle.
    ASSERT_TRUE(time.runUntil([this] { return coordinator.phase().kind == PhaseKind::authorizing; }));
    EXPECT_EQ(coordinator.phase().authorization, authorization());
    ASSERT_TRUE(runToIdle());

    // The code arrived at 0.5 s; 5 s between polls, then 10 s after the slow-down, each plus the poll.
    EXPECT_EQ(client->pollTimes, (QList<double>{5.5, 11.0, 21.5, 32.0}));
    EXPECT_EQ(phases, (QList<PhaseKind>{PhaseKind::requesting, PhaseKind::authorizing, PhaseKind::confirming, PhaseKind::idle}));
    ASSERT_EQ(linked.size(), 1);
    // The store passed to connect was not connected, so a true value here shows that the callback
    // gets the state read back from the service.
    EXPECT_TRUE(linked.at(0).isConnected);
    EXPECT_EQ(coordinator.stores(), QList<StoreConnection>{store(QStringLiteral("STEAM"), true)});
    EXPECT_TRUE(coordinator.hasLoaded());
    EXPECT_FALSE(coordinator.errorMessage());
    EXPECT_FALSE(coordinator.hasTask());
}

// The code arrives at 0.5 s with 20 s to live. The third answer comes at 17 s, and a full wait
// would end at 22 s, past the deadline, so the flow wakes at 20.5 s and ends there.
TEST_F(StoreLinkingFlow, TheCodeExpiresOnOurOwnClock)
{
    client->start = [](const QString &, const QString &) { return authorization(20, 5); };
    connectStore(store(QStringLiteral("STEAM"), false));
    ASSERT_TRUE(runToIdle());
    // Polls at 5.5, 11 and 16.5 s; at 20.5 s the code is dead and no further poll goes out.
    EXPECT_EQ(client->pollTimes, (QList<double>{5.5, 11.0, 16.5}));
    EXPECT_EQ(time.now(), 20.5);
    EXPECT_EQ(coordinator.errorMessage(), QStringLiteral("The code expired. Try again to get a new code."));
    EXPECT_TRUE(linked.isEmpty());
    EXPECT_EQ(coordinator.phase(), StoreConnectionPhase::idle());
}

TEST(StoreLinkingEarlyTimers, AWaitToTheDeadlineEndsTheCodeEvenIfTheTimerFiresEarly)
{
    // Coarse timers may fire up to 5% early; waking just short of the deadline must not send a
    // poll about a code that is, by then, gone.
    SchedulerClock time;
    auto client = std::make_shared<ScriptedStoreConnectionClient>(time);
    client->start = [](const QString &, const QString &) { return authorization(3, 1); };
    LibraryRefreshScheduler early = time.scheduler();
    // Both kinds of sleep last 950 ms per second asked for. The client waits on the clock
    // directly, so its 0.5 s answers are not shortened.
    const auto wakeEarly = [&time](double seconds, CancellationToken token) {
        return time.clock.sleep(std::chrono::milliseconds(std::llround(std::max(0.0, seconds) * 950.0)), std::move(token));
    };
    early.sleep = wakeEarly;
    early.deadlineSleep = wakeEarly;
    StoreConnectionsCoordinator coordinator{client, early, 30.0};
    QList<StoreConnection> linked;
    coordinator.connect(store(QStringLiteral("STEAM"), false), QStringLiteral("user"),
                        [](std::optional<QString>) { return fixedToken(QStringLiteral("token")); }, [] { return true; },
                        [&linked](const StoreConnection &c) { linked.append(c); });
    ASSERT_TRUE(time.runUntil([&coordinator] { return !coordinator.isBusy(); }));
    // The code arrives at 0.5 s and dies at 3.5 s. Polls go out at 1.45 and 2.9 s; the second
    // answer at 3.4 s leaves 0.1 s, and that wait wakes at 3.495 s. Treating this as time left
    // would send a third poll.
    EXPECT_EQ(client->pollTimes.size(), 2);
    EXPECT_EQ(coordinator.errorMessage(), QStringLiteral("The code expired. Try again to get a new code."));
    EXPECT_TRUE(linked.isEmpty());
}

// One failed poll of these kinds ends the flow at once. If it went on, the empty queue would
// answer pending until the code expired, and the last three cases would show the wrong message.
TEST_F(StoreLinkingFlow, PollFailuresEndTheFlowWithTheirMessage)
{
    struct Case
    {
        const char *name;
        StoreConnectionError error;
        const char *message;
    };
    const Case cases[] = {
        {"expired by the service", StoreConnectionError(StoreConnectionError::Kind::expired),
         "The code expired. Try again to get a new code."},
        {"denied", StoreConnectionError(StoreConnectionError::Kind::denied),
         "Account linking was not approved. Try again when you are ready."},
        {"network", StoreConnectionError(StoreConnectionError::Kind::network),
         "Could not connect this store. Try again, or connect it in the RiRodav NOW app and refresh connections."},
        {"server error", StoreConnectionError::httpStatus(500),
         "Could not connect this store. Try again, or connect it in the RiRodav NOW app and refresh connections."},
    };
    // The cases share one coordinator, so each round also needs the flow before it to have left it
    // idle and able to start again.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        client->polls = {failing(c.error)};
        connectStore(store(QStringLiteral("STEAM"), false));
        ASSERT_TRUE(runToIdle());
        EXPECT_EQ(coordinator.errorMessage(), QString::fromUtf8(c.message));
        EXPECT_TRUE(linked.isEmpty());
    }
}

// Unlike the failures above, a rate limit keeps the code alive, and the flow still reaches its
// link.
TEST_F(StoreLinkingFlow, RateLimitedPollsWaitLongerAndGoOn)
{
    struct Case
    {
        std::optional<double> retryAfter;
        double secondPollAt;
    };
    // First poll at 5.5 s answers at 6 s; the wait is max(5 + 5, retry-after).
    for (const Case c : {Case{30.0, 36.0}, Case{std::nullopt, 16.0}, Case{2.0, 16.0}}) {
        // A fresh clock and client per case make the times start from zero; only the resolver and
        // the user check come from the fixture.
        SchedulerClock clock;
        auto scripted = std::make_shared<ScriptedStoreConnectionClient>(clock);
        StoreConnectionsCoordinator flows(scripted, clock.scheduler(), 30.0);
        scripted->polls = {failing(StoreConnectionError::rateLimited(c.retryAfter)), answer(StoreTokenPollResult::linked)};
        scripted->list = [](const QString &, int) { return QList<StoreConnection>{store(QStringLiteral("STEAM"), true)}; };
        bool done = false;
        flows.connect(store(QStringLiteral("STEAM"), false), QStringLiteral("u"), resolver(), userCheck(),
                      [&done](const StoreConnection &) { done = true; });
        ASSERT_TRUE(clock.runUntil([&] { return !flows.isBusy(); }));
        EXPECT_EQ(scripted->pollTimes, (QList<double>{5.5, c.secondPollAt}));
        EXPECT_TRUE(done);
        EXPECT_FALSE(flows.errorMessage());
    }
}

TEST_F(StoreLinkingFlow, UnconfirmedLinkKeepsReadingTheListFor30Seconds)
{
    client->polls = {answer(StoreTokenPollResult::linked)};
    // Connected but expired: the entry is in the list on every read, yet it does not confirm the
    // link.
    client->list = [](const QString &, int) { return QList<StoreConnection>{store(QStringLiteral("STEAM"), true, true)}; };
    connectStore(store(QStringLiteral("STEAM"), false));
    ASSERT_TRUE(runToIdle());
    EXPECT_EQ(coordinator.errorMessage(), QStringLiteral("Account linking finished, but the connection could not be confirmed. Refresh connections."));
    EXPECT_TRUE(linked.isEmpty());
    // Confirmation starts at 6 s: reads every 2 s plus each read's 0.5 s, until 36 s.
    ASSERT_GE(client->listTimes.size(), 12);
    EXPECT_EQ(client->listTimes.at(0), 6.0);
    EXPECT_EQ(client->listTimes.at(1), 8.5);
    EXPECT_LE(client->listTimes.last(), 36.0);
    EXPECT_EQ(coordinator.stores().at(0).isExpired, true) << "the page shows the last list read";
}

// The service accepting the unlink is not enough; the callback waits until a list read shows the
// store disconnected.
TEST_F(StoreLinkingFlow, UnlinkConfirmsOrReportsTheDisconnection)
{
    const StoreConnection steam = store(QStringLiteral("STEAM"), true);
    // The first read still shows the store connected and the second does not, so exactly two reads
    // are expected.
    client->list = [](const QString &, int read) {
        return QList<StoreConnection>{store(QStringLiteral("STEAM"), read < 2)};
    };
    disconnectStore(steam);
    EXPECT_EQ(coordinator.phase(), StoreConnectionPhase::of(PhaseKind::disconnecting, QStringLiteral("STEAM")));
    ASSERT_TRUE(runToIdle());
    ASSERT_EQ(unlinked.size(), 1);
    EXPECT_FALSE(unlinked.at(0).isConnected);
    EXPECT_EQ(client->listTimes.size(), 2);

    client->list = [](const QString &, int) { return QList<StoreConnection>{store(QStringLiteral("STEAM"), true)}; };
    disconnectStore(steam);
    ASSERT_TRUE(runToIdle());
    // Still one: the second flow must report its failure without calling back.
    EXPECT_EQ(unlinked.size(), 1);
    EXPECT_EQ(coordinator.errorMessage(), QStringLiteral("Could not confirm the disconnection. Refresh connections before trying again."));
}

// An unauthorized answer hands the used token back to the resolver and repeats the request with
// the new one. In the first flow token-1 is rejected and token-2 goes through.
TEST_F(StoreLinkingFlow, RejectedTokenIsRenewedOncePerRequest)
{
    int starts = 0;
    client->start = [&starts](const QString &, const QString &token) {
        ++starts;
        if (token == QStringLiteral("token-1"))
            throw StoreConnectionError(StoreConnectionError::Kind::unauthorized);
        return authorization();
    };
    client->polls = {answer(StoreTokenPollResult::linked)};
    client->list = [](const QString &, int) { return QList<StoreConnection>{store(QStringLiteral("STEAM"), true)}; };
    connectStore(store(QStringLiteral("STEAM"), false));
    ASSERT_TRUE(runToIdle());
    EXPECT_EQ(rejectedTokens, QStringList{QStringLiteral("token-1")});
    EXPECT_EQ(linked.size(), 1);

    // Now every token fails. The flow starts with token-2, rejects it, tries token-3 and gives up,
    // so the list grows from one entry to two and the user sees the general connection message.
    client->start = [](const QString &, const QString &) -> StoreDeviceAuthorization {
        throw StoreConnectionError(StoreConnectionError::Kind::unauthorized);
    };
    connectStore(store(QStringLiteral("STEAM"), false));
    ASSERT_TRUE(runToIdle());
    EXPECT_EQ(rejectedTokens.size(), 2) << "one renewal for this flow's request, then the failure";
    EXPECT_EQ(coordinator.errorMessage(),
              QStringLiteral("Could not connect this store. Try again, or connect it in the RiRodav NOW app and refresh connections."));
}

// Only a poll waits out a rate limit. Here the retry-after of 10 s is not used, and the flow ends
// with a message.
TEST_F(StoreLinkingFlow, RateLimitOutsidePollingEndsTheFlow)
{
    client->start = [](const QString &, const QString &) -> StoreDeviceAuthorization {
        throw StoreConnectionError::rateLimited(10.0);
    };
    connectStore(store(QStringLiteral("STEAM"), false));
    ASSERT_TRUE(runToIdle());
    EXPECT_EQ(coordinator.errorMessage(), QStringLiteral("Too many requests. Wait a moment and try again."));

    // List reads fail with LibrarySyncError, not StoreConnectionError; both rate limits must lead
    // to the same text.
    client->list = [](const QString &, int) -> QList<StoreConnection> { throw LibrarySyncError::rateLimited(std::nullopt); };
    coordinator.refresh(QStringLiteral("u"), resolver(), userCheck());
    ASSERT_TRUE(runToIdle());
    EXPECT_EQ(coordinator.errorMessage(), QStringLiteral("Too many requests. Wait a moment and try again."));

    client->list = [](const QString &, int) -> QList<StoreConnection> { throw LibrarySyncError::network(); };
    coordinator.refresh(QStringLiteral("u"), resolver(), userCheck());
    EXPECT_FALSE(coordinator.errorMessage()) << "a new flow clears the old message";
    ASSERT_TRUE(runToIdle());
    EXPECT_EQ(coordinator.errorMessage(), QStringLiteral("Could not load store connections. Try again."));
    EXPECT_FALSE(coordinator.hasLoaded());
}

TEST_F(StoreLinkingFlow, CancelDuringTheDeviceCodeLeavesNoTrace)
{
    client->polls = {answer(StoreTokenPollResult::linked)};
    connectStore(store(QStringLiteral("STEAM"), false));
    // The send time is noted before the answer's delay, so this stops at 5.5 s with the poll still
    // under way and its linked answer due at 6 s.
    ASSERT_TRUE(time.runUntil([this] { return !client->pollTimes.isEmpty(); }));
    coordinator.cancel(false);
    EXPECT_EQ(coordinator.phase(), StoreConnectionPhase::idle());
    // A condition that is never met lets the clock run on, giving the cancelled poll every chance
    // to come back.
    time.runUntil([] { return false; }, 100);
    EXPECT_EQ(coordinator.phase(), StoreConnectionPhase::idle());
    EXPECT_FALSE(coordinator.errorMessage());
    EXPECT_TRUE(linked.isEmpty());
    EXPECT_TRUE(client->listTimes.isEmpty()) << "the late poll answer must not go on to confirm";
    EXPECT_EQ(time.clock.sleeperCount(), 0u);
}

// With no polls scripted, the flow would go on until its code expired and then show a message. The
// failed user check ends it first and also drops the list loaded for the earlier account.
TEST_F(StoreLinkingFlow, AnotherAccountEmptiesTheListWithoutAMessage)
{
    client->list = [](const QString &, int) { return QList<StoreConnection>{store(QStringLiteral("STEAM"), true)}; };
    coordinator.refresh(QStringLiteral("u"), resolver(), userCheck());
    ASSERT_TRUE(runToIdle());
    ASSERT_TRUE(coordinator.hasLoaded());

    connectStore(store(QStringLiteral("EPIC"), false));
    ASSERT_TRUE(time.runUntil([this] { return coordinator.phase().kind == PhaseKind::authorizing; }));
    userCurrent = false;
    ASSERT_TRUE(runToIdle());
    EXPECT_TRUE(coordinator.stores().isEmpty());
    EXPECT_FALSE(coordinator.hasLoaded());
    EXPECT_FALSE(coordinator.errorMessage());
}

TEST_F(StoreLinkingFlow, StartConditionsAndCancelWithOrWithoutReset)
{
    client->list = [](const QString &, int) { return QList<StoreConnection>{store(QStringLiteral("STEAM"), true)}; };
    coordinator.refresh(QStringLiteral("u"), resolver(), userCheck());
    EXPECT_TRUE(coordinator.isLoading());
    // Loading counts as busy although the phase stays idle, so this second refresh and the connect
    // below are dropped, not queued; the single list read proves it.
    coordinator.refresh(QStringLiteral("u"), resolver(), userCheck());
    connectStore(store(QStringLiteral("EPIC"), false));
    EXPECT_EQ(coordinator.phase(), StoreConnectionPhase::idle()) << "busy: ignored";
    ASSERT_TRUE(runToIdle());
    EXPECT_EQ(client->listTimes.size(), 1);

    StoreConnection unsupported = store(QStringLiteral("EA"), false);
    unsupported.supportsLinking = false;
    connectStore(unsupported);
    // Disconnecting a store that is not connected starts nothing, just like linking one that does
    // not support it, and neither leaves a message.
    disconnectStore(store(QStringLiteral("EPIC"), false));
    EXPECT_FALSE(coordinator.isBusy());
    EXPECT_FALSE(coordinator.errorMessage());

    // Without reset, cancel keeps the loaded list; with reset, it also forgets that a list was
    // ever loaded.
    coordinator.cancel(false);
    EXPECT_EQ(coordinator.stores().size(), 1);
    EXPECT_TRUE(coordinator.hasLoaded());
    coordinator.cancel(true);
    EXPECT_TRUE(coordinator.stores().isEmpty());
    EXPECT_FALSE(coordinator.hasLoaded());
}

// A negative timeout is raised to 0, and the list is read before the time is checked, so one read
// still happens. That read shows the store connected, so the disconnection stays unconfirmed.
TEST_F(StoreLinkingFlow, NegativeConfirmationTimeoutStillReadsOnce)
{
    StoreConnectionsCoordinator impatient(client, time.scheduler(), -5.0);
    EXPECT_EQ(impatient.confirmationTimeout(), 0.0);
    client->list = [](const QString &, int) { return QList<StoreConnection>{store(QStringLiteral("STEAM"), true)}; };
    bool done = false;
    impatient.disconnect(store(QStringLiteral("STEAM"), true), QStringLiteral("u"), resolver(), userCheck(),
                         [&done](const StoreConnection &) { done = true; });
    ASSERT_TRUE(time.runUntil([&] { return !impatient.isBusy(); }));
    EXPECT_EQ(client->listTimes.size(), 1);
    EXPECT_FALSE(done);
    EXPECT_EQ(impatient.errorMessage(), QStringLiteral("Could not confirm the disconnection. Refresh connections before trying again."));
}

} // namespace
} // namespace veltrana
