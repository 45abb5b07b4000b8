/*
 * Follows a start attempt along each way to a session: a new one, a listed or saved one, a direct
 * reconnect, and a retry after an earlier attempt. Each test scripts the creations, polls and
 * claims, runs the attempt to its end on the virtual clock, and reads from the fakes which calls
 * were made and what the stream was given. Failures are recognised by the message passed to the
 * stream, and many tests also check that a step was not taken, such as creating a second session.
 * The saved record in the games model links the roads, since it decides whether a session is
 * resumed or stopped.
 */
#include "tests/ui/stream/session/StreamSessionFixture.h"

#include "VeltranaPhone/gfn/session/CloudMatchError.h"
#include "VeltranaPhone/gfn/session/SessionOrchestrationError.h"
#include "VeltranaPhone/localization/Localization.h"

#include <gtest/gtest.h>

namespace veltrana::testing {
namespace {

QString text(const char *key)
{
    return localizedString(QString::fromLatin1(key));
}

// Account and identity provider match the fixture's, while address, base, zone and device
// identifiers differ from all its defaults. A value found in a claim therefore shows whether it
// came from the record. The app decides whether the record belongs to the fixture's game.
SavedSessionRecord savedRecord(const QString &sessionId, const QString &appId)
{
    SavedSessionRecord record;
    record.sessionId = sessionId;
    record.serverIp = QStringLiteral("10.0.0.9");
    record.appId = appId;
    record.base = QStringLiteral("https://saved-base.example");
    record.routingZoneUrl = QStringLiteral("https://saved-zone.example/");
    record.clientId = QStringLiteral("SAVED-CLIENT");
    record.deviceId = QStringLiteral("SAVED-DEVICE");
    record.idpId = QStringLiteral("NVIDIA-IDP");
    record.userId = QStringLiteral("user-1");
    return record;
}

// ---- New session --------------------------------------------------------------------------

TEST(StreamSessionNewRoad, createsWaitsClaimsOnceMoreAndConnectsUnderAFreshLease)
{
    StreamSessionFixture f;
    f.client->creates.push_back(sessionWith(QStringLiteral("S-new"), 1, 3, 1));
    // The place in the queue goes from 3 at creation to 2 at the first poll, and the second poll
    // reports the session ready. The queue phase is thus shown before the connect.
    f.client->poll = [](const QString &id, int n) {
        return n == 1 ? sessionWith(id, 1, 2, 1) : sessionWith(id, 2);
    };
    StreamViewSession &screen = f.start();

    ASSERT_EQ(f.stream->connects.size(), 1);
    EXPECT_EQ(f.stream->connects.first().sessionId, QStringLiteral("S-new"));
    // A new session is always claimed once more after its first wait, even when never queued.
    ASSERT_EQ(f.service->claims.size(), 1);
    EXPECT_EQ(f.service->claims.first().sessionId, QStringLiteral("S-new"));
    // The account's URL without its final slash.
    EXPECT_EQ(f.service->claims.first().base, QStringLiteral("https://service.example"));
    EXPECT_TRUE(f.hasPhase(LoadingPhase::Kind::finding));
    EXPECT_TRUE(f.hasPhase(LoadingPhase::Kind::inQueue));
    EXPECT_EQ(screen.loadingPhase(), LoadingPhase::connecting());

    const auto lease = f.coordinator->serverSession();
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->serverSessionID, QStringLiteral("S-new"));
    EXPECT_TRUE(lease->phase.isActive());
    EXPECT_EQ(screen.serverSessionLease(), lease);
    ASSERT_TRUE(f.coordinator->localPeerLease());
    // The local peer has to name the server lease it belongs to, otherwise the two could not be
    // released together.
    EXPECT_EQ(f.coordinator->localPeerLease()->serverSessionLeaseID, lease->id);

    // One save is enough here, because the created session already names its server. The test with
    // an empty address below needs a second one.
    ASSERT_EQ(f.games->saved.size(), 1);
    EXPECT_EQ(f.games->saved.first().sessionId, QStringLiteral("S-new"));
    EXPECT_EQ(f.games->saved.first().appId, QStringLiteral("100013311"));
    EXPECT_EQ(f.games->saved.first().userId, std::optional<QString>(QStringLiteral("user-1")));
    EXPECT_EQ(f.games->recentlyPlayed, 1);
    // No membership is set in the games model, so the tier can only come from the signed-in
    // account.
    EXPECT_EQ(f.stream->lastTier, std::optional<QString>(QStringLiteral("PERFORMANCE")));
    EXPECT_EQ(f.stream->lastAllowsHDR, std::nullopt) << "no membership: unknown kind";
    EXPECT_TRUE(f.stream->failures.isEmpty());
}

TEST(StreamSessionNewRoad, aSessionStillQueuedAfterItsReclaimIsClaimedAndPolledAgain)
{
    StreamSessionFixture f;
    f.client->creates.push_back(sessionWith(QStringLiteral("S-q"), 1, 5, 1));
    int claimNumber = 0;
    f.service->onClaim = [&claimNumber](const FakeSessionService::Claim &claim) {
        // Claims one and two answer as still queued, at places 4 - 1 = 3 and 4 - 2 = 2, and the
        // third is ready. The default poll reports ready each time, so it is the claim's answer
        // that sends the attempt round again.
        return ++claimNumber < 3 ? sessionWith(claim.sessionId, 1, 4 - claimNumber, 1) : sessionWith(claim.sessionId, 2);
    };
    f.start();
    EXPECT_EQ(f.service->claims.size(), 3);
    EXPECT_EQ(f.stream->connects.size(), 1);
}

TEST(StreamSessionNewRoad, theSavedRecordLearnsTheServerAddressOnceTheSeatIsReady)
{
    StreamSessionFixture f;
    SessionInfo queued = sessionWith(QStringLiteral("S-new"), 1, 3, 1);
    queued.serverIp.clear(); // the service names no server while the session waits
    f.client->creates.push_back(queued);
    f.start();
    ASSERT_TRUE(f.games->record);
    // The first save happens while the address is still unknown, so that a record exists during
    // the wait. Once the seat is ready the record is saved again with the address.
    EXPECT_EQ(f.games->saved.first().serverIp, QString()) << "saved before the wait, as created";
    EXPECT_EQ(f.games->record->serverIp, QStringLiteral("10.0.0.5")) << "a later resume could not reach the session";
    // The second save updates the same record: the creation time must not move forward.
    EXPECT_EQ(f.games->record->createdAt, f.games->saved.first().createdAt);
}

TEST(StreamSessionNewRoad, aGameWithoutVariantsFailsVisiblyInsteadOfWaitingForever)
{
    StreamSessionFixture f;
    // Without a variant there is no app to create a session for, so the attempt must end with a
    // message before it reaches the service.
    f.parts.game.variants.clear();
    f.start();
    EXPECT_EQ(f.stream->failures, QStringList{text("cloud_play_unavailable")});
    EXPECT_TRUE(f.client->createCalls.isEmpty());
}

TEST(StreamSessionNewRoad, aSetUpTimeOutShowsThePhaseAndNoFailureText)
{
    StreamSessionFixture f;
    f.client->creates.push_back(sessionWith(QStringLiteral("S-t"), 1));
    // Thrown from the poll, so the time-out reaches the attempt the way an orchestration error
    // does. It has a loading phase of its own, and marking the stream as failed as well would show
    // the user two outcomes.
    f.client->poll = [](const QString &, int) -> SessionInfo { throw SessionOrchestrationError::setupTimedOut(); };
    f.start();
    EXPECT_EQ(f.screen->loadingPhase(), LoadingPhase::timedOut());
    EXPECT_TRUE(f.stream->failures.isEmpty());
    EXPECT_TRUE(f.stream->connects.isEmpty());
}

// ---- Resume of a listed or saved session ----------------------------------------------------

TEST(StreamSessionResumeRoad, aListedSessionIsClaimedWithTheSavedRecordsIdentifiersAndNotCreated)
{
    StreamSessionFixture f;
    f.games->record = savedRecord(QStringLiteral("S-listed"), QStringLiteral("100013311"));
    ActiveSessionInfo listed;
    listed.sessionId = QStringLiteral("S-listed");
    listed.serverIp = QStringLiteral("10.1.1.1");
    listed.appId = QStringLiteral("100013311");
    f.parts.existingSession = listed;
    f.start();

    ASSERT_EQ(f.service->claims.size(), 1) << "a ready claimed session is not claimed twice";
    const auto &claim = f.service->claims.first();
    EXPECT_EQ(claim.serverIp, QStringLiteral("10.1.1.1"));
    EXPECT_EQ(claim.zone, std::optional<QString>(QStringLiteral("https://saved-zone.example/")));
    EXPECT_EQ(claim.clientId, std::optional<QString>(QStringLiteral("SAVED-CLIENT")));
    EXPECT_TRUE(f.client->createCalls.isEmpty());
    ASSERT_EQ(f.stream->connects.size(), 1);
    EXPECT_EQ(f.stream->connects.first().sessionId, QStringLiteral("S-listed"));
}

TEST(StreamSessionResumeRoad, theSavedSessionOfThisGameIsClaimedAtItsOwnBase)
{
    StreamSessionFixture f;
    // Nothing is listed here, so the record alone leads to the claim, and the claim goes to the
    // record's base instead of the account's service URL.
    f.games->record = savedRecord(QStringLiteral("S-saved"), QStringLiteral("100013311"));
    f.start();
    ASSERT_EQ(f.service->claims.size(), 1);
    EXPECT_EQ(f.service->claims.first().base, QStringLiteral("https://saved-base.example"));
    EXPECT_TRUE(f.client->createCalls.isEmpty());
    EXPECT_EQ(f.stream->connects.size(), 1);
}

TEST(StreamSessionResumeRoad, aSavedSessionOfAnotherGameIsStoppedAndForgottenBeforeANewOne)
{
    StreamSessionFixture f;
    // App 999 is not the fixture's game, so the record cannot be resumed. Its session is stopped
    // and the record cleared before S-new is created.
    f.games->record = savedRecord(QStringLiteral("S-other"), QStringLiteral("999"));
    f.client->creates.push_back(sessionWith(QStringLiteral("S-new"), 2));
    f.start();
    EXPECT_EQ(f.client->stopCalls, QStringList{QStringLiteral("S-other")});
    EXPECT_EQ(f.games->cleared, 1);
    EXPECT_EQ(f.client->createCalls.size(), 1);
    EXPECT_EQ(f.stream->connects.size(), 1);
}

TEST(StreamSessionResumeRoad, aFailedStopOfTheSavedSessionKeepsTheRecordAndEndsTheAttempt)
{
    StreamSessionFixture f;
    f.games->record = savedRecord(QStringLiteral("S-other"), QStringLiteral("999"));
    // The stop is refused, so the old session may still be running. The record has to stay, as it
    // is what a later attempt needs to try the stop again, and no new session may be created
    // beside it.
    f.client->failingStops.insert(QStringLiteral("S-other"));
    f.start();
    EXPECT_EQ(f.stream->failures, QStringList{text("cloud_service_unavailable")});
    EXPECT_EQ(f.games->cleared, 0);
    EXPECT_TRUE(f.games->record);
    EXPECT_TRUE(f.client->createCalls.isEmpty());
}

TEST(StreamSessionResumeRoad, aSavedSessionWhoseClaimFailsIsStoppedAndReplacedInTheSameAttempt)
{
    StreamSessionFixture f;
    f.games->record = savedRecord(QStringLiteral("S-gone"), QStringLiteral("100013311"));
    f.service->onClaim = [](const FakeSessionService::Claim &claim) -> SessionInfo {
        // Only the saved session is refused. S-new is claimed as well after its creation, so a
        // handler that refused each claim would make the replacement fail too.
        if (claim.sessionId == QLatin1String("S-gone"))
            throw CloudMatchError::requestFailed(QStringLiteral("claimSession"), QStringLiteral("HTTP 404"));
        return sessionWith(claim.sessionId, 2);
    };
    f.client->creates.push_back(sessionWith(QStringLiteral("S-new"), 2));
    f.start();
    EXPECT_EQ(f.client->stopCalls, QStringList{QStringLiteral("S-gone")});
    // The record of S-gone is cleared once, and the save for S-new then puts a new one in its
    // place.
    EXPECT_EQ(f.games->cleared, 1);
    ASSERT_EQ(f.stream->connects.size(), 1);
    EXPECT_EQ(f.stream->connects.first().sessionId, QStringLiteral("S-new"));
    EXPECT_EQ(f.games->record->sessionId, QStringLiteral("S-new"));
}

// ---- Direct reconnect ------------------------------------------------------------------------

TEST(StreamSessionDirectRoad, claimsAndConnectsOnOneReadyResponse)
{
    StreamSessionFixture f;
    // The session to return to is handed in directly, without a saved record or a listing. One
    // claim that answers ready leads straight to the connect, with no poll in between.
    f.parts.directSession = sessionWith(QStringLiteral("S-left"), 2);
    f.start();
    ASSERT_EQ(f.service->claims.size(), 1);
    EXPECT_EQ(f.service->claims.first().sessionId, QStringLiteral("S-left"));
    EXPECT_TRUE(f.client->pollCalls.isEmpty()) << "the ready claim is the one ready response needed";
    ASSERT_EQ(f.stream->connects.size(), 1);
    EXPECT_EQ(f.stream->connects.first().sessionId, QStringLiteral("S-left"));
    EXPECT_TRUE(f.client->createCalls.isEmpty());
}

// The controls the stream is told about are those of the variant the taken-over session plays:
// the listed session's app, else the saved record's when it names this session, else the first
// variant's. A variant matches by its app identifier or its own identifier, the first in catalog
// order wins, and one without controls of its own plays with the game's.
TEST(StreamSessionDirectRoad, connectsWithTheControlsOfTheVariantTheSessionPlays)
{
    // Builds a catalog entry from only the fields that the choice of controls looks at.
    const auto variant = [](const char *id, std::optional<QString> appId, std::optional<QStringList> controls) {
        GameVariant v;
        v.id = QString::fromLatin1(id);
        v.appId = std::move(appId);
        v.supportedControls = std::move(controls);
        return v;
    };
    GameInfo game = gameWithApp();
    game.supportedControls = QStringList{"touch"};
    // The identifiers overlap on purpose of the cases below: 200 is the app of variant-2 and also
    // the own identifier of the third entry. Each entry with controls has a different one, so the
    // result tells which variant was chosen.
    game.variants = {variant("variant-1", QStringLiteral("100013311"), QStringList{"gamepad"}),
                     variant("variant-2", QStringLiteral("200"), std::nullopt),
                     variant("200", std::nullopt, QStringList{"keyboard"}),
                     variant("variant-4", QStringLiteral("400"), QStringList{"mouse"})};
    const struct
    {
        const char *name;
        const char *recordSession;
        const char *recordApp;
        std::optional<QString> listedApp;
        QStringList expected;
    } cases[] = {
        {"the saved record's app", "S-left", "400", std::nullopt, {"mouse"}},
        {"a variant named by its own identifier", "S-left", "variant-4", std::nullopt, {"mouse"}},
        {"a matching variant without controls", "S-left", "200", std::nullopt, {"touch"}},
        {"an app no variant has", "S-left", "999", std::nullopt, {"touch"}},
        {"a record of another session", "S-other", "400", std::nullopt, {"gamepad"}},
        {"the listed session's app first", "S-left", "200", QStringLiteral("400"), {"mouse"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StreamSessionFixture f;
        f.parts.game = game;
        f.parts.directSession = sessionWith(QStringLiteral("S-left"), 2);
        f.games->record = savedRecord(QString::fromLatin1(c.recordSession), QString::fromLatin1(c.recordApp));
        // The listing names the same session as the direct one, so its app 400 is taken before the
        // record's 200.
        if (c.listedApp) {
            ActiveSessionInfo listed;
            listed.sessionId = QStringLiteral("S-left");
            listed.appId = c.listedApp;
            f.parts.existingSession = listed;
        }
        f.start();
        ASSERT_EQ(f.stream->connects.size(), 1);
        EXPECT_EQ(f.stream->connects.first().sessionId, QStringLiteral("S-left"));
        EXPECT_EQ(f.stream->lastSupportedControls, std::optional<QStringList>(c.expected));
    }
}

TEST(StreamSessionDirectRoad, aRefusedClaimFallsBackToAFreshSession)
{
    StreamSessionFixture f;
    f.parts.directSession = sessionWith(QStringLiteral("S-left"), 2);
    // The old session is refused for good, so the attempt has to go on as a fresh start within the
    // same run. S-new must pass this handler too, since a new session is claimed after its
    // creation.
    f.service->onClaim = [](const FakeSessionService::Claim &claim) -> SessionInfo {
        if (claim.sessionId == QLatin1String("S-left"))
            throw CloudMatchError::requestFailed(QStringLiteral("claimSession"), QStringLiteral("HTTP 410"));
        return sessionWith(claim.sessionId, 2);
    };
    f.client->creates.push_back(sessionWith(QStringLiteral("S-new"), 2));
    f.start();
    // The resumable entry is dropped so that the refused session is not offered again.
    EXPECT_EQ(f.games->resumableCleared, 1);
    EXPECT_TRUE(f.hasPhase(LoadingPhase::Kind::finding));
    EXPECT_EQ(f.account->tokenRequests, 2) << "the fresh start asks for a token of its own";
    ASSERT_EQ(f.stream->connects.size(), 1);
    EXPECT_EQ(f.stream->connects.first().sessionId, QStringLiteral("S-new"));
    EXPECT_TRUE(f.stream->failures.isEmpty());
}

TEST(StreamSessionDirectRoad, aSessionThatEndedWhileWaitingShowsSessionEndedWithoutFallback)
{
    StreamSessionFixture f;
    f.parts.directSession = sessionWith(QStringLiteral("S-left"), 2);
    // The claim succeeds but the session is still waiting, so the attempt goes on to poll, and the
    // poll reports that it has ended. This differs from a refused claim: the user gets a message
    // and no new session is created.
    f.service->onClaim = [](const FakeSessionService::Claim &claim) { return sessionWith(claim.sessionId, 1, 1, 5); };
    f.client->poll = [](const QString &id, int) { return sessionWith(id, 4); };
    f.start();
    EXPECT_EQ(f.stream->failures, QStringList{text("session_ended")});
    EXPECT_TRUE(f.client->createCalls.isEmpty());
    EXPECT_TRUE(f.stream->connects.isEmpty());
}

TEST(StreamSessionDirectRoad, aTokenFailureShowsItsTextAndTriesNothingElse)
{
    StreamSessionFixture f;
    f.parts.directSession = sessionWith(QStringLiteral("S-left"), 2);
    // The exception's own text is what the stream is expected to show. With no token there is
    // nothing to claim or create with, so falling back to a new session would be pointless.
    f.account->tokenFailure = std::make_exception_ptr(std::runtime_error("token refresh failed"));
    f.start();
    EXPECT_EQ(f.stream->failures, QStringList{QStringLiteral("token refresh failed")});
    EXPECT_TRUE(f.service->claims.isEmpty());
    EXPECT_TRUE(f.client->createCalls.isEmpty());
}

TEST(StreamSessionBase, theAccountsServiceURLLosesOneFinalSlash)
{
    struct Case
    {
        std::optional<QString> accountURL; // none: nobody signed in
        QString expected;
    };
    // One slash is removed, not all of them: two at the end leave one. The last case has nobody
    // signed in and falls back to the default base, which loses its slash in the same way.
    for (const Case &c : {Case{QStringLiteral("https://a.example/"), QStringLiteral("https://a.example")},
                          Case{QStringLiteral("https://a.example//"), QStringLiteral("https://a.example/")},
                          Case{QStringLiteral("https://a.example"), QStringLiteral("https://a.example")},
                          Case{std::nullopt, QStringLiteral("https://default.example")}}) {
        StreamSessionFixture f;
        if (c.accountURL)
            f.account->signedIn->provider.streamingServiceUrl = *c.accountURL;
        else
            f.account->signedIn.reset();
        // Making the screen is enough; the base is read without starting an attempt.
        EXPECT_EQ(f.make().sessionBaseURL(), c.expected);
    }
}

// ---- A previous attempt's session ------------------------------------------------------------

TEST(StreamSessionRetry, aRetryStopsTheSessionTheFirstAttemptOwnedThenStartsAfresh)
{
    StreamSessionFixture f;
    f.client->creates.push_back(sessionWith(QStringLiteral("S-first"), 2));
    f.client->creates.push_back(sessionWith(QStringLiteral("S-second"), 2));
    StreamViewSession &screen = f.start();
    ASSERT_TRUE(screen.createdSession());
    // With the record gone, the retry can know about S-first only from the screen and its lease,
    // not by way of the saved-session road.
    f.games->record.reset(); // as if the record had been forgotten meanwhile
    screen.restartAttempt();
    f.runAttempt();
    // Exactly one stop is expected, although both the lease and the screen refer to S-first.
    EXPECT_EQ(f.client->stopCalls, QStringList{QStringLiteral("S-first")});
    ASSERT_EQ(f.stream->connects.size(), 2);
    EXPECT_EQ(f.stream->connects.last().sessionId, QStringLiteral("S-second"));
    EXPECT_EQ(f.coordinator->serverSession()->serverSessionID, QStringLiteral("S-second"));
}

TEST(StreamSessionRetry, aRetryThatGoesStaleWhileTheOldSessionStopsShowsNothingAndGoesNoFurther)
{
    StreamSessionFixture f;
    f.client->creates.push_back(sessionWith(QStringLiteral("S-first"), 2));
    StreamViewSession &screen = f.start();
    f.games->record.reset();
    // Without its lease in the coordinator, the owned session is stopped by the retry itself.
    screen.releaseServerSessionLease();
    // Set only after the first attempt has finished, so it is the retry's stop that waits.
    f.client->holdStops = AsyncResult<void>();
    screen.restartAttempt();
    drainEvents();
    ASSERT_EQ(f.client->stopCalls, QStringList{QStringLiteral("S-first")});
    // The screen is left while the stop is pending. The stop then succeeds, but the retry must
    // notice that it is stale before it asks for a token, shows a message or clears the session it
    // was replacing.
    screen.handleDisappear();
    f.client->holdStops->setValue();
    drainEvents();
    EXPECT_TRUE(screen.currentAttempt().isDone());
    EXPECT_TRUE(f.stream->failures.isEmpty());
    // The one request belongs to the first attempt.
    EXPECT_EQ(f.account->tokenRequests, 1) << "the stale retry went on to a fresh start";
    EXPECT_TRUE(screen.createdSession()) << "a stale retry forgot the session it did not start";
}

} // namespace
} // namespace veltrana::testing
