/*
 * Checks how signaling candidates are ordered, how the sign-in URL is built and how the race
 * between candidates behaves, without opening a connection. The race tests replace real attempts
 * with results the test completes by hand and run the slots on a virtual clock. A test advances
 * the clock to start attempts, settles them in a chosen order, then checks the winner, the
 * failures or the discarded surplus.
 */
#include "LocalWebSocketServer.h"
#include "tests/support/QtPrinters.h"

#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/gfn/stream/SignalingEndpointRace.h"
#include "VeltranaPhone/gfn/stream/SignalingEndpoints.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

#include <map>

namespace veltrana {
namespace {

using testing::Started;

TEST(SignalingEndpoints, ordersCandidatesWithoutRepeatsAndTheHostLast)
{
    struct Case
    {
        const char *name;
        QStringList resolved;
        QString host;
        qint64 limit;
        QStringList expected;
    };
    QStringList ten;
    for (int i = 0; i < 10; ++i)
        ten.append(QStringLiteral("10.0.0.%1").arg(i));
    // In the first case A, B, A, H becomes A, B, H: the first occurrence counts and the host moves
    // to the end. When the limit is reached the host gets no reserved place, so ten addresses with
    // limit 8 give the first eight and no H.
    const std::vector<Case> cases = {
        {"repeats and the host", {"A", "B", "A", "H"}, "H", 8, {"A", "B", "H"}},
        {"empty resolution", {}, "H", 8, {"H"}},
        {"numeric host resolves to itself", {"1.2.3.4"}, "1.2.3.4", 8, {"1.2.3.4"}},
        {"limit reached", ten, "H", 8, ten.mid(0, 8)},
        {"limit zero", {"A"}, "H", 0, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(orderedEndpointCandidates(c.resolved, c.host, c.limit), c.expected) << c.name;
}

TEST(SignalingEndpoints, buildsTheSignInUrl)
{
    struct Case
    {
        const char *url;
        const char *expected;
    };
    // A trailing slash makes no difference to the path, an existing query is replaced, an https
    // scheme becomes wss, and an explicit port is kept. The space in "S 1" must come out as %20.
    const std::vector<Case> cases = {
        {"wss://sig.test/nvst/", "wss://sig.test/nvst/sign_in?peer_id=peer-1&version=2&peer_role=1&pairing_id=S%201"},
        {"wss://sig.test/nvst", "wss://sig.test/nvst/sign_in?peer_id=peer-1&version=2&peer_role=1&pairing_id=S%201"},
        {"wss://sig.test:49100", "wss://sig.test:49100/sign_in?peer_id=peer-1&version=2&peer_role=1&pairing_id=S%201"},
        {"https://sig.test/x?old=1", "https://sig.test/x/sign_in?peer_id=peer-1&version=2&peer_role=1&pairing_id=S%201"},
    };
    for (const auto &c : cases) {
        const auto url = signalingSocketUrl(c.url, "peer-1", "S 1");
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(url->toString(QUrl::FullyEncoded), QString::fromUtf8(c.expected));
    }
    // Input without a usable host gives an empty result, not an exception.
    for (const char *bad : {"", "not a url", "wss:///nvst", "wss://exa mple/"})
        EXPECT_FALSE(signalingSocketUrl(bad, "p", "s")) << bad;
}

TEST(SignalingEndpoints, resolvesANumericHostToItselfWithoutALookup)
{
    EXPECT_EQ(testing::runSync(resolveSignalingHost("127.0.0.1")), QStringList{"127.0.0.1"});
}

// Attempts that end when the test says so, on a virtual clock, to watch the race's slots.
struct ScriptedRace
{
    // Must stay the first member, because start and raceClock are initialised from it in
    // declaration order.
    VirtualClock clock;
    QDateTime start = clock.now();
    MonotonicScheduler raceClock = MonotonicScheduler::on(clock);
    // Keyed by candidate index. Indexing creates a missing entry, so the test and the attempt may
    // get to it in either order and still share one result.
    std::map<qint64, AsyncResult<QString>> pending;
    std::map<qint64, qint64> startedAtMs;
    QStringList discarded;

    // The functions passed to the race capture this, so the task must not outlive the object. The
    // tests declare the race first and the running task after it.
    QCoro::Task<QString> run(QStringList candidates, CancellationToken token = {})
    {
        SignalingEndpointRace::WaitFunction wait = [this](qint64 index, CancellationToken t) {
            // Index n becomes due n * 250 ms after the race start at 0.0, so index 3 is due at 750
            // ms.
            return waitForRaceSlot(raceClock, 0.0, std::chrono::milliseconds(250), index, t);
        };
        SignalingEndpointRace::AttemptFunction<QString> attempt =
            [this](QString candidate, qint64 index, CancellationToken t) -> QCoro::Task<QString> {
            startedAtMs[index] = start.msecsTo(clock.now());
            AsyncResult<QString> result = pending[index];
            // Waiting with the token lets a losing attempt end by cancellation, although the test
            // never settles its result.
            QString value = co_await result.wait(t);
            co_return candidate + QStringLiteral("=") + value;
        };
        // With 3 passed here, the tests treat a fourth candidate as the replacement for one that
        // failed.
        return SignalingEndpointRace::run<QString>(candidates, 3, wait, attempt,
                                                   [this](QString surplus) { discarded.append(surplus); },
                                                   token);
    }

    // Drains before returning, so the race has seen this failure before the next call. Successive
    // calls therefore fix the order in which it learns of them.
    void fail(qint64 index, const char *reason)
    {
        pending[index].setException(std::make_exception_ptr(Error(QString::fromUtf8(reason))));
        testing::drainEvents();
    }
    void succeed(qint64 index)
    {
        pending[index].setValue(QStringLiteral("ok"));
        testing::drainEvents();
    }
};

TEST(SignalingEndpointRace, replacesFailedAttemptsWithinTheirOwnSlots)
{
    ScriptedRace race;
    Started<QString> running(race.run({"a", "b", "c", "d"}));
    race.clock.advance(std::chrono::milliseconds(500));
    // One advance of 500 ms still records 250 for the second attempt, so sleepers wake at their
    // own due time and not at the end of the jump.
    EXPECT_EQ(race.startedAtMs, (std::map<qint64, qint64>{{0, 0}, {1, 250}, {2, 500}}));
    // Frees a place at 500 ms, but candidate "d" must not use it before its slot.
    race.fail(1, "refused");
    // The replacement waits for its own slot: 750 ms after the race start.
    race.clock.advance(std::chrono::milliseconds(249));
    EXPECT_FALSE(race.startedAtMs.contains(3));
    race.clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(race.startedAtMs[3], 750);
    race.succeed(2);
    // Not finished until every attempt has ended: the others were cancelled and end now.
    ASSERT_TRUE(testing::waitUntil([&] { return running.isDone(); }));
    EXPECT_EQ(running.value(), "c=ok");
    // The cancelled attempts never produced a value, so there is no surplus to hand back.
    EXPECT_TRUE(race.discarded.isEmpty());
}

TEST(SignalingEndpointRace, listsEveryFailureInCandidateOrder)
{
    ScriptedRace race;
    Started<QString> running(race.run({"a", "b", "c"}));
    race.clock.advance(std::chrono::milliseconds(500));
    // The failures arrive in the order 2, 0, 1, while the error must list them as a, b, c.
    race.fail(2, "third");
    race.fail(0, "first");
    race.fail(1, "second");
    ASSERT_TRUE(testing::waitUntil([&] { return running.isDone(); }));
    try {
        running.rethrow();
        ADD_FAILURE() << "race won";
    } catch (const SignalingEndpointRaceError &error) {
        EXPECT_EQ(error, SignalingEndpointRaceError({{"a", "first"}, {"b", "second"}, {"c", "third"}}));
        EXPECT_STREQ(error.what(), "Candidate race failed: a: first; b: second; c: third");
    }

    // With no candidates the race fails at once, without the clock moving.
    ScriptedRace empty;
    Started<QString> none(empty.run({}));
    ASSERT_TRUE(none.isDone());
    EXPECT_THROW(none.rethrow(), SignalingEndpointRaceError);
}

TEST(SignalingEndpointRace, theFirstReadyWinsAndASecondReadyIsDiscarded)
{
    ScriptedRace race;
    Started<QString> running(race.run({"a", "b", "c"}));
    race.clock.advance(std::chrono::milliseconds(500));
    // Both report before the race hears of either: the first to report wins.
    race.pending[2].setValue(QStringLiteral("ok"));
    // Set directly instead of through succeed(), which would drain in between and let the race
    // finish before the second value exists.
    race.pending[1].setValue(QStringLiteral("ok"));
    ASSERT_TRUE(testing::waitUntil([&] { return running.isDone(); }));
    EXPECT_EQ(running.value(), "c=ok");
    // A value that loses is handed to the discard function so that it can be released. Candidate
    // "a" was still waiting, so it yields nothing to discard.
    EXPECT_EQ(race.discarded, QStringList{"b=ok"});
}

TEST(SignalingEndpointRace, endsCancelledWhenTheCallerCancels)
{
    ScriptedRace race;
    CancellationSource cancel;
    Started<QString> running(race.run({"a", "b"}, cancel.token()));
    // Brings both attempts into flight, so cancelling has to end running attempts and not just a
    // wait for a slot.
    race.clock.advance(std::chrono::milliseconds(250));
    cancel.cancel();
    testing::drainEvents();
    ASSERT_TRUE(testing::waitUntil([&] { return running.isDone(); }));
    EXPECT_THROW(running.rethrow(), CancellationError);
}

} // namespace
} // namespace veltrana
