/*
 * Runs a stream screen against the fixture's fakes and checks what happens around a session:
 * ending it, reclaiming it after a drop, reporting queue adverts and wording the loading phases.
 * Tests queue outcomes on the fake client, start an attempt with start(), or take an idle screen
 * from make(), and then read what the fakes recorded. Outcomes, failures and held results have to
 * be in place before the call that consumes them. Asynchronous work is driven with drainEvents(),
 * runUntil() or runSync() before its effects are compared. The report address and loading phase
 * tests call free functions and need no screen.
 */
#include "tests/ui/stream/session/StreamSessionFixture.h"

#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/ui/stream/session/QueueAdReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace veltrana::testing {
namespace {

// ---- Ending a stream -------------------------------------------------------------------------

TEST(StreamSessionEnd, theCleanUpFinishesAfterTheScreenIsGone)
{
    StreamSessionFixture f;
    f.client->creates.push_back(sessionWith(QStringLiteral("S-1"), 2));
    f.start();
    // A result that is not yet set keeps the stop request pending, so the test can destroy the
    // screen while the cleanup is still in flight.
    f.client->holdStops = AsyncResult<void>();
    f.screen->endSession();
    EXPECT_EQ(f.dismissals, 1) << "the screen closes at once";
    EXPECT_TRUE(f.screen->isEndingSession());
    f.screen->endSession();
    EXPECT_EQ(f.dismissals, 1) << "a second Exit does nothing";
    // Copied by value, because the screen that hands it out is destroyed on the next line and the
    // cleanup is still watched afterwards.
    const auto cleanup = *f.screen->backgroundCleanup();
    f.screen.reset();
    drainEvents();
    EXPECT_FALSE(cleanup.isDone());
    EXPECT_TRUE(f.games->stopped.isEmpty());

    // Completing the held stop lets the cleanup run on without a screen. Only now may the game
    // library learn that S-1 stopped; the check above found its list still empty.
    f.client->holdStops->setValue();
    f.runUntil([&] { return cleanup.isDone(); });
    EXPECT_TRUE(cleanup.isDone());
    // One entry although endSession() ran twice, so the second call did not queue another stop.
    EXPECT_EQ(f.client->stopCalls, QStringList{QStringLiteral("S-1")});
    EXPECT_EQ(f.games->stopped, QStringList{QStringLiteral("S-1")});
    EXPECT_EQ(f.games->activeSessionRefreshes, 1);
    EXPECT_FALSE(f.coordinator->serverSession()) << "the ended lease is released";
}

// The screen is made but never begun, so it has no created session of its own. What endSession()
// stops here is the session the orchestrator owns.
TEST(StreamSessionEnd, withoutALeaseTheOwnedSessionIsStoppedDirectlyAndAFailedStopMarksNothing)
{
    for (const bool stopFails : {false, true}) {
        SCOPED_TRACE(stopFails ? "stop fails" : "stop works");
        StreamSessionFixture f;
        StreamViewSession &screen = f.make();
        f.orchestrator->takeOwnership(sessionWith(QStringLiteral("S-owned"), 2), QStringLiteral("TOKEN"));
        // Has to be registered before endSession(), which starts the stop.
        if (stopFails)
            f.client->failingStops.insert(QStringLiteral("S-owned"));
        screen.endSession();
        const auto cleanup = *screen.backgroundCleanup();
        // The cleanup must finish in both rounds: a failed stop may not leave it pending for good.
        f.runUntil([&] { return cleanup.isDone(); });
        EXPECT_EQ(f.client->stopCalls, QStringList{QStringLiteral("S-owned")});
        // Before any session was created the screen knows no identifier to mark.
        EXPECT_TRUE(f.games->stopped.isEmpty());
    }
}

// The record carries a session and an app identifier but no server, and the stop must pass that
// absence on instead of inventing an address.
TEST(StreamSessionEnd, aSavedRecordWithoutAnyAddressIsStoppedWithoutOne)
{
    StreamSessionFixture f;
    StreamViewSession &screen = f.make();
    SavedSessionRecord record;
    record.sessionId = QStringLiteral("S-saved");
    record.appId = QStringLiteral("999");
    // Stopped once already: the mark must not keep it from being stopped again.
    f.orchestrator->takeOwnership(sessionWith(QStringLiteral("S-saved"), 2), QStringLiteral("TOKEN"));
    // This first stop is what puts S-saved on the known-stopped list, which the assertion below
    // confirms before the real check begins.
    runSync(f.orchestrator->stopOwnedSession(*f.orchestrator->ownedStopHandle()));
    ASSERT_TRUE(f.orchestrator->isKnownStopped(QStringLiteral("S-saved")));
    EXPECT_TRUE(runSync(screen.stopSavedSession(record, QStringLiteral("TOKEN"))));
    // One call came from the owned stop and one from the saved record. A count of 1 would mean the
    // mark had swallowed the second.
    ASSERT_EQ(f.client->stopCalls.size(), 2);
    EXPECT_EQ(f.client->stopServers.last(), std::nullopt);
}

// ---- Reclaim after a drop --------------------------------------------------------------------

TEST(StreamSessionReclaim, reclaimsTheSessionForTheAttemptThatInstalledTheHook)
{
    StreamSessionFixture f;
    f.client->creates.push_back(sessionWith(QStringLiteral("S-1"), 2));
    f.start();
    ASSERT_TRUE(f.stream->hook);
    // The claim answers with another signaling address than the created session had, so the checks
    // can tell a fresh session from the old one.
    f.service->onClaim = [](const FakeSessionService::Claim &claim) {
        SessionInfo again = sessionWith(claim.sessionId, 2);
        again.signalingUrl = QStringLiteral("wss://fresh.example/");
        return again;
    };
    const auto reclaimed = runSync(f.stream->hook());
    ASSERT_TRUE(reclaimed);
    EXPECT_EQ(reclaimed->signalingUrl, QStringLiteral("wss://fresh.example/"));
    // The hook has two effects: it returns the reclaimed session to its caller and also replaces
    // the one the screen holds.
    EXPECT_EQ(f.screen->createdSession()->signalingUrl, QStringLiteral("wss://fresh.example/"));
}

TEST(StreamSessionReclaim, staleOrIncompleteReclaimsReturnNothing)
{
    StreamSessionFixture f;
    f.client->creates.push_back(sessionWith(QStringLiteral("S-1"), 2));
    f.start();
    // A copy of the hook, so that it can still be called after the session has ended further down.
    const auto hook = f.stream->hook;
    // Later claims are counted from here, so the test does not depend on whether starting made any
    // itself.
    const int claimsBefore = int(f.service->claims.size());

    // Two overlapping reclaims: only the later one may apply its result.
    AsyncResult<SessionInfo> first, second;
    // The two answers differ in status, 2 for the earlier reclaim and 3 for the later, which shows
    // whose result the screen kept.
    f.service->heldClaims = {first, second};
    Started<std::optional<SessionInfo>> earlier(hook());
    Started<std::optional<SessionInfo>> later(hook());
    // The earlier answer arrives first, when nothing newer has been applied yet. It must still be
    // dropped, because a later reclaim has already begun.
    first.setValue(sessionWith(QStringLiteral("S-1"), 2));
    second.setValue(sessionWith(QStringLiteral("S-1"), 3));
    drainEvents();
    ASSERT_TRUE(earlier.isDone() && later.isDone());
    EXPECT_FALSE(earlier.value());
    ASSERT_TRUE(later.value());
    EXPECT_EQ(f.screen->createdSession()->status, 3);

    // Ended by the user: nothing is asked of the service.
    f.screen->endSession();
    EXPECT_FALSE(runSync(hook()));
    // The two added claims are the overlapping ones above; the call after endSession() added none.
    EXPECT_EQ(int(f.service->claims.size()), claimsBefore + 2);
}

TEST(StreamSessionReclaim, withoutATokenNothingIsClaimedButTheConnectionGenerationMoves)
{
    StreamSessionFixture f;
    // An attempt that never got a token (the account signed out meanwhile) holds no session.
    f.account->tokenFailure = std::make_exception_ptr(std::runtime_error("signed out"));
    f.start();
    ASSERT_FALSE(f.screen->sessionToken());
    // Read after the start, so the rise by one below comes from the hook alone.
    const auto generation = f.orchestrator->connectionGeneration();
    EXPECT_FALSE(runSync(f.stream->hook()));
    // The generation moves although the hook returns nothing, so a reclaim that ends early for
    // want of a token still counts as a new connection attempt.
    EXPECT_EQ(f.orchestrator->connectionGeneration(), generation + 1);
    EXPECT_TRUE(f.service->claims.isEmpty());
}

// ---- Queue advert reports --------------------------------------------------------------------

QJsonObject reportBody(const FakeHTTPTransport &transport, int index)
{
    // A body that is not valid JSON gives an empty object, whose lookups yield zero or empty
    // values, so a broken body shows up as a failed comparison and not as a crash.
    return QJsonDocument::fromJson(transport.sent().at(index).request.body).object();
}

// Reports are told apart by advert and action together. Of the seven calls below, the repeated
// start and the repeated pause of ad-1 are dropped, which leaves five: start, pause, ad-2's start,
// resume and finish.
TEST(StreamSessionAdReports, eachActionOfAnAdvertIsReportedOnce)
{
    StreamSessionFixture f;
    f.client->creates.push_back(sessionWith(QStringLiteral("S-1"), 2));
    StreamViewSession &screen = f.start();
    screen.reportAdAction(QStringLiteral("ad-1"), AdAction::start);
    screen.reportAdAction(QStringLiteral("ad-1"), AdAction::start);
    screen.reportAdAction(QStringLiteral("ad-1"), AdAction::pause);
    screen.reportAdAction(QStringLiteral("ad-1"), AdAction::pause);
    screen.reportAdAction(QStringLiteral("ad-2"), AdAction::start);
    screen.reportAdAction(QStringLiteral("ad-1"), AdAction::resume);
    // A negative watched time must not reach the service; the body is expected to carry 0 instead
    // of -5.
    screen.reportAdAction(QStringLiteral("ad-1"), AdAction::finish, -5);
    drainEvents();
    ASSERT_EQ(f.adTransport->sent().size(), 5);

    const HTTPRequest &first = f.adTransport->sent().first().request;
    EXPECT_EQ(first.method, QByteArray("PUT"));
    EXPECT_EQ(first.url.toString(), QStringLiteral("https://10.0.0.5/v2/session/S-1"));
    EXPECT_EQ(first.header("Authorization"), QByteArray("GFNJWT TOKEN"));
    EXPECT_EQ(first.header("nv-client-id"), QByteArray("CLIENT-S-1"));

    const QJsonObject start = reportBody(*f.adTransport, 0);
    EXPECT_EQ(start.value(QLatin1String("action")).toInt(), 6);
    const QJsonObject update = start.value(QLatin1String("adUpdates")).toArray().first().toObject();
    EXPECT_EQ(update.value(QLatin1String("adId")).toString(), QStringLiteral("ad-1"));
    EXPECT_EQ(update.value(QLatin1String("adAction")).toInt(), 1);
    EXPECT_EQ(update.value(QLatin1String("clientTimestamp")).toInteger(), f.clock.now().toSecsSinceEpoch());
    // Without a watched time the key is left out altogether, which differs from the finish report,
    // where the key is present with the value 0.
    EXPECT_FALSE(update.contains(QLatin1String("watchedTimeInMs")));

    // Index 4 is the fifth and last report sent, the finish of ad-1.
    const QJsonObject finish = reportBody(*f.adTransport, 4).value(QLatin1String("adUpdates")).toArray().first().toObject();
    EXPECT_EQ(finish.value(QLatin1String("adAction")).toInt(), 4);
    EXPECT_EQ(finish.value(QLatin1String("watchedTimeInMs")).toInteger(), 0);
}

TEST(StreamSessionAdReports, anActionBeforeASessionCountsAsReported)
{
    StreamSessionFixture f;
    StreamViewSession &screen = f.make();
    // There is no session to report to yet, so nothing is sent, but the action is still remembered
    // as reported.
    screen.reportAdAction(QStringLiteral("ad-1"), AdAction::start);
    f.client->creates.push_back(sessionWith(QStringLiteral("S-1"), 2));
    screen.begin();
    f.runAttempt();
    screen.reportAdAction(QStringLiteral("ad-1"), AdAction::start);
    screen.reportAdAction(QStringLiteral("ad-1"), AdAction::pause);
    drainEvents();
    // The start is neither sent late nor accepted a second time. The one request is the pause,
    // whose action code is 2.
    ASSERT_EQ(f.adTransport->sent().size(), 1);
    EXPECT_EQ(reportBody(*f.adTransport, 0).value(QLatin1String("adUpdates")).toArray().first().toObject().value(
                  QLatin1String("adAction")).toInt(),
              2);
}

// The function is called directly with sessions that differ in address and identifier, and an
// address it does not accept must give no request at all.
TEST(StreamSessionAdReports, theReportAddressIsBuiltSafely)
{
    struct Case
    {
        const char *name;
        QString serverIp;
        QString base;
        QString sessionId;
        QString url; // empty: refused
        // 443 is the HTTPS default, so the expected addresses show no port unless a case sets
        // another one.
        int serverPort = 443;
    };
    const QList<Case> cases{
        {"server address", QStringLiteral("10.0.0.5"), QStringLiteral("https://base.example"), QStringLiteral("S-1"),
         QStringLiteral("https://10.0.0.5/v2/session/S-1")},
        {"server address on the deployment's own port", QStringLiteral("127.0.0.1"), QStringLiteral("https://base.example"),
         QStringLiteral("S-1"), QStringLiteral("https://127.0.0.1:8443/v2/session/S-1"), 8443},
        {"the streaming base keeps its own port", QString(), QStringLiteral("https://base.example:9443"),
         QStringLiteral("S-1"), QStringLiteral("https://base.example:9443/v2/session/S-1"), 8443},
        {"no server address: the streaming base", QString(), QStringLiteral("https://base.example/prefix/"),
         QStringLiteral("S-1"), QStringLiteral("https://base.example/prefix/v2/session/S-1")},
        {"a space is percent-encoded", QString(), QStringLiteral("https://base.example"), QStringLiteral("S 1"),
         QStringLiteral("https://base.example/v2/session/S%201")},
        {"a slash would leave the resource", QStringLiteral("10.0.0.5"), QString(), QStringLiteral("../admin"), QString()},
        {"a query would change the request", QStringLiteral("10.0.0.5"), QString(), QStringLiteral("S-1?x=1"), QString()},
        {"a fragment", QStringLiteral("10.0.0.5"), QString(), QStringLiteral("S-1#x"), QString()},
        {"a host with a path", QStringLiteral("evil.example/x"), QString(), QStringLiteral("S-1"), QString()},
        {"no address at all", QString(), QString(), QStringLiteral("S-1"), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionInfo session = sessionWith(c.sessionId, 1);
        session.serverIp = c.serverIp;
        session.streamingBaseUrl = c.base;
        const auto request = makeQueueAdReport(session, QStringLiteral("ad"), AdAction::start, std::nullopt,
                                               QDateTime::fromMSecsSinceEpoch(1'700'000'000'999), {}, c.serverPort);
        if (c.url.isEmpty()) {
            EXPECT_FALSE(request);
        } else {
            ASSERT_TRUE(request);
            // Compared fully encoded, because the default string form of a QUrl would show %20 as
            // a plain space.
            EXPECT_EQ(request->url.toString(QUrl::FullyEncoded), c.url);
            const QJsonObject update =
                QJsonDocument::fromJson(request->body).object().value(QLatin1String("adUpdates")).toArray().first().toObject();
            // The time passed in is 1,700,000,000,999 milliseconds; rounding would give
            // 1,700,000,001 seconds.
            EXPECT_EQ(update.value(QLatin1String("clientTimestamp")).toInteger(), 1'700'000'000) << "fraction cut off";
        }
    }
}

// ---- Loading phases --------------------------------------------------------------------------

TEST(StreamSessionLoadingPhases, eachPhaseShowsItsStatusLine)
{
    // Expected texts come from the same localization lookup as the real ones, so the test holds in
    // whatever language is loaded.
    const auto key = [](const char *k) { return localizedString(QString::fromLatin1(k)); };
    // Only the preparing phase is tried with differing setup steps: 5 reads as cleanup, 6 as
    // waiting for storage, and 7 as preparing the game, the same line as with no session at all.
    const auto preparingAt = [](std::optional<qint64> step) {
        SessionInfo session;
        session.seatSetupStep = step;
        return loadingPhaseText(LoadingPhase::preparing(), session);
    };
    EXPECT_EQ(loadingPhaseText(LoadingPhase::inQueue(std::nullopt), std::nullopt), key("in_queue"));
    EXPECT_EQ(loadingPhaseText(LoadingPhase::inQueue(3), std::nullopt),
              key("in_queue_position").replace(QLatin1String("%d"), QStringLiteral("3")));
    EXPECT_EQ(loadingPhaseText(LoadingPhase::finding(), std::nullopt), key("connecting_to_server"));
    EXPECT_EQ(loadingPhaseText(LoadingPhase::cleaningUp(), std::nullopt), key("previous_session_cleanup"));
    EXPECT_EQ(loadingPhaseText(LoadingPhase::connecting(), std::nullopt), key("connecting_to_session"));
    EXPECT_EQ(loadingPhaseText(LoadingPhase::timedOut(), std::nullopt), key("server_took_too_long"));
    EXPECT_EQ(preparingAt(5), key("previous_session_cleanup"));
    EXPECT_EQ(preparingAt(6), key("waiting_for_storage"));
    EXPECT_EQ(preparingAt(7), key("preparing_game"));
    EXPECT_EQ(loadingPhaseText(LoadingPhase::preparing(), std::nullopt), key("preparing_game"));
    // Phases compare by their queue position too, so a move from 5 to 4, or from an unknown
    // position to a known one, counts as a change.
    EXPECT_NE(LoadingPhase::inQueue(4), LoadingPhase::inQueue(5));
    EXPECT_NE(LoadingPhase::inQueue(std::nullopt), LoadingPhase::inQueue(4));
}

} // namespace
} // namespace veltrana::testing
