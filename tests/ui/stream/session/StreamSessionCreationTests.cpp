/*
 * Checks how a stream start creates its session: what happens when the service refuses, which
 * install-to-play states stop it beforehand, which routing address the request carries, and that a
 * screen already left ignores updates. Each test arranges the fakes, starts an attempt and
 * compares the recorded creations, stops, confirmations, connections and failure texts. Queued
 * creation outcomes are used up in order, so a refusal followed by a session describes a retry.
 * The table tests build a new fixture for each case, so no recorded call leaks into the next.
 */
#include "tests/ui/stream/session/StreamSessionFixture.h"

#include "VeltranaPhone/gfn/session/CloudMatchError.h"
#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/model/InstallToPlay.h"

#include <gtest/gtest.h>

namespace veltrana::testing {
namespace {

// Wrapped as an exception pointer, so it can be queued beside real sessions and raised later. The
// number 11 is the same for each refusal built here, so the status text alone separates a session
// limit from a rate limit.
std::exception_ptr refusal(const char *status)
{
    return std::make_exception_ptr(
        CloudMatchError::apiStatus(QStringLiteral("createSession"), 11, QString::fromLatin1(status)));
}

// A session the service lists; of the started game unless another app is named.
ActiveSessionInfo listedSession(const QString &id, const QString &appId = gameWithApp().variants.first().appId.value())
{
    // The control server is not set here; a test that cares which address a stop goes to sets it
    // itself.
    ActiveSessionInfo session;
    session.sessionId = id;
    session.status = 2;
    session.appId = appId;
    session.serverIp = QStringLiteral("10.0.0.7");
    return session;
}

// The first creation is refused and the second succeeds. In between, the sessions of this game are
// put to the user and stopped, while the one of app 999 must be neither offered nor ended.
TEST(StreamSessionCreation, aSessionLimitEndsThisGamesSessionsAfterAskingAndRetriesOnce)
{
    StreamSessionFixture f;
    f.client->creates.push_back(refusal("SESSION_LIMIT_EXCEEDED_STATUS"));
    f.client->creates.push_back(sessionWith(QStringLiteral("S-new"), 2));
    // This game runs on another device of the account, another game somewhere else again.
    ActiveSessionInfo elsewhere = listedSession(QStringLiteral("S-this-game"));
    elsewhere.controlServerIp = QStringLiteral("10.0.0.9");
    f.service->listed = {elsewhere, listedSession(QStringLiteral("S-other-game"), QStringLiteral("999"))};
    f.start();

    ASSERT_EQ(f.confirmations.size(), 1) << "the user is asked before sessions end";
    ASSERT_EQ(f.confirmations.first().size(), 1);
    EXPECT_EQ(f.confirmations.first().first().sessionId, QStringLiteral("S-this-game"));
    EXPECT_EQ(f.service->stops, QStringList{QStringLiteral("S-this-game")}) << "another game's session was ended";
    ASSERT_EQ(f.service->stopTargets.size(), 1);
    EXPECT_EQ(f.service->stopTargets.first().first, QStringLiteral("10.0.0.9")) << "not at its control server";
    EXPECT_EQ(f.service->stopTargets.first().second, std::nullopt) << "another device's session ended as this one's";
    // The refused creation and its single retry.
    EXPECT_EQ(f.client->createCalls.size(), 2);
    ASSERT_EQ(f.stream->connects.size(), 1);
    EXPECT_EQ(f.stream->connects.first().sessionId, QStringLiteral("S-new"));
}

// In each case the start ends with one failure and no connection. The cases differ in how far it
// gets: no question asked, the question answered with no, or sessions ended and the retry refused
// as well.
TEST(StreamSessionCreation, refusalsThatEndNothing)
{
    struct Case
    {
        const char *name;
        std::vector<const char *> refusals; // creation outcomes in order
        QString listedApp;                  // the app of the one listed session
        bool confirm;
        int expectedCreates;
        int expectedConfirmations;
    };
    const QString ours = gameWithApp().variants.first().appId.value();
    // In the last case the second refusal leads to no further question: two creations, but one
    // confirmation.
    const QList<Case> cases{
        {"a rate limit is no session limit", {"REQUEST_LIMIT_EXCEEDED_STATUS"}, ours, true, 1, 0},
        {"only another game's session is listed", {"SESSION_LIMIT_EXCEEDED_STATUS"}, QStringLiteral("999"), true, 1, 0},
        {"the user keeps the sessions", {"SESSION_LIMIT_EXCEEDED_STATUS"}, ours, false, 1, 1},
        {"a second refusal ends the creation", {"SESSION_LIMIT_EXCEEDED_STATUS", "SESSION_LIMIT_EXCEEDED_STATUS"}, ours,
         true, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StreamSessionFixture f;
        for (const char *status : c.refusals)
            f.client->creates.push_back(refusal(status));
        f.service->listed = {listedSession(QStringLiteral("S-listed"), c.listedApp)};
        f.confirmAnswer = c.confirm;
        f.start();
        EXPECT_EQ(f.client->createCalls.size(), c.expectedCreates);
        EXPECT_EQ(f.confirmations.size(), c.expectedConfirmations);
        // A stop happens only between a refusal and its retry, so there is one fewer than there
        // are creations: none for a single creation, one for two.
        EXPECT_EQ(f.service->stops.size(), c.expectedCreates - 1);
        EXPECT_EQ(f.stream->failures.size(), 1) << "the refusal is shown";
        EXPECT_TRUE(f.stream->connects.isEmpty());
    }
}

TEST(StreamSessionCreation, installToPlayChecksFailWithTheirTexts)
{
    struct Case
    {
        const char *name;
        std::function<void(StreamSessionFixture &)> arrange;
        QString text; // empty: created
        // 0 means the start was turned down from the account and play type alone, before the
        // catalog was asked.
        int variantStatusRequests;
    };
    const auto key = [](const char *k) { return localizedString(QString::fromLatin1(k)); };
    const QList<Case> cases{
        {"partner account, install-to-play",
         [](StreamSessionFixture &f) {
             f.account->signedIn = accountSession(QStringLiteral("PARTNER-IDP"));
             f.parts.game.playType = GamePlayType::installToPlay;
         },
         key("install_to_play_unavailable"), 0},
        {"install-to-play whose refreshed play type is unknown",
         [](StreamSessionFixture &f) {
             f.parts.game.playType = GamePlayType::installToPlay;
             // A refreshed game with an unknown play type and no refreshed game at all must end in
             // the same text, since neither confirms that the game can be installed to play.
             f.games->variantStatus = [](const GameInfo &game) {
                 GameInfo refreshed = game;
                 refreshed.playType = GamePlayType::unknown;
                 return std::optional<GameInfo>(refreshed);
             };
         },
         key("install_to_play_status_failed"), 1},
        {"install-to-play without a refreshed game",
         [](StreamSessionFixture &f) {
             f.parts.game.playType = GamePlayType::installToPlay;
             f.games->variantStatus = [](const GameInfo &) { return std::optional<GameInfo>(); };
         },
         key("install_to_play_status_failed"), 1},
        {"ready-to-play whose status request fails is still created",
         [](StreamSessionFixture &f) {
             // The return type is spelled out because the body only throws; it would otherwise be
             // deduced as void and not fit the expected function type.
             f.games->variantStatus = [](const GameInfo &) -> std::optional<GameInfo> {
                 throw std::runtime_error("catalog down");
             };
             f.client->creates.push_back(sessionWith(QStringLiteral("S-1"), 2));
         },
         QString(), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StreamSessionFixture f;
        // Runs before the start, because the attempt reads the account, the game and the fakes
        // that the case changes.
        c.arrange(f);
        f.start();
        EXPECT_EQ(f.games->variantStatusRequests, c.variantStatusRequests);
        if (c.text.isEmpty()) {
            EXPECT_TRUE(f.stream->failures.isEmpty());
            EXPECT_EQ(f.stream->connects.size(), 1);
        } else {
            EXPECT_EQ(f.stream->failures, QStringList{c.text});
            // A failed check must come before any creation request; an error text alone would not
            // show that no session was opened.
            EXPECT_TRUE(f.client->createCalls.isEmpty());
        }
    }
}

TEST(StreamSessionCreation, routingFollowsStorageThenSettingsAndPartnersSkipBoth)
{
    struct Case
    {
        const char *name;
        std::function<void(StreamSessionFixture &)> arrange;
        // Without a value the request is expected to name no zone and to use the default service
        // address as its streaming base.
        std::optional<QString> routing;
        bool skipFallback;
    };
    // Sets up a member with persistent storage in one region and, in the settings, a different
    // zone. The two cases using it differ only in whether the server information can be fetched,
    // so the resulting address tells which source was followed.
    const auto persistentStorage = [](StreamSessionFixture &f, bool serverInfoWorks) {
        f.parts.game.playType = GamePlayType::installToPlay;
        f.parts.game.variants.first().isOwned = true;
        f.parts.game.playabilityState = QStringLiteral("PLAYABLE");
        SubscriptionInfo membership;
        membership.membershipTier = QStringLiteral("ULTIMATE");
        membership.installToPlayAccess = true;
        GFNCloudStorage storage;
        storage.kind = GFNCloudStorage::Kind::persistent;
        storage.status = QStringLiteral("OK");
        storage.totalGB = 100;
        storage.usedGB = 1;
        storage.regionName = QStringLiteral("Europe West");
        membership.cloudStorage = storage;
        f.games->refreshedMembership = membership;
        // The flag is captured by value, since this helper has returned by the time the attempt
        // calls the function. As a coroutine it delivers its exception to whoever awaits it.
        f.parts.fetchServerInfo = [serverInfoWorks](QString, QString) -> QCoro::Task<GFNServerInfo> {
            if (!serverInfoWorks)
                throw std::runtime_error("server information unavailable");
            GFNServerInfo info;
            // Written in lower case while the storage says Europe West, so the region has to be
            // matched without regard to case.
            info.regions = {GFNRegion{QStringLiteral("europe west"), QStringLiteral("https://eu-west.service.example")}};
            co_return info;
        };
        f.parts.settings.serverRoutingMode = ServerRoutingMode::client;
        f.parts.settings.preferredZoneUrl = QStringLiteral("https://zone-pick.service.example");
    };
    const QList<Case> cases{
        {"persistent storage routes to its region", [&](StreamSessionFixture &f) { persistentStorage(f, true); },
         QStringLiteral("https://eu-west.service.example"), false},
        {"without server information the settings route", [&](StreamSessionFixture &f) { persistentStorage(f, false); },
         QStringLiteral("https://zone-pick.service.example"), false},
        {"region mode without an address routes nowhere",
         [](StreamSessionFixture &f) { f.parts.settings.serverRoutingMode = ServerRoutingMode::region; }, std::nullopt,
         false},
        // A settings file edited by hand or by another program: the token stays on the service.
        {"a stored zone on another host routes nowhere",
         [](StreamSessionFixture &f) {
             f.parts.settings.serverRoutingMode = ServerRoutingMode::client;
             f.parts.settings.preferredZoneUrl = QStringLiteral("https://zone.elsewhere.example");
         },
         std::nullopt, false},
        {"a stored region over plain HTTP routes nowhere",
         [](StreamSessionFixture &f) {
             f.parts.settings.serverRoutingMode = ServerRoutingMode::region;
             f.parts.settings.preferredRegionAddress = QStringLiteral("http://eu-west.service.example");
         },
         std::nullopt, false},
        {"a partner account ignores the settings",
         [](StreamSessionFixture &f) {
             // The same zone is accepted for the ordinary account in the fallback case above, so
             // its absence here is due to the partner account. This is also the one case that
             // expects the fallback to be skipped.
             f.account->signedIn = accountSession(QStringLiteral("PARTNER-IDP"));
             f.parts.settings.serverRoutingMode = ServerRoutingMode::client;
             f.parts.settings.preferredZoneUrl = QStringLiteral("https://zone-pick.service.example");
         },
         std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StreamSessionFixture f;
        f.client->creates.push_back(sessionWith(QStringLiteral("S-1"), 2));
        c.arrange(f);
        f.start();
        // If the creation never happened, the first failure text is printed, which names the check
        // that stopped it.
        ASSERT_EQ(f.client->createCalls.size(), 1) << (f.stream->failures.isEmpty() ? "" : f.stream->failures.first().toStdString());
        const SessionCreateRequest &request = f.client->createCalls.first();
        EXPECT_EQ(request.routingZoneUrl, c.routing);
        EXPECT_EQ(request.streamingBaseUrl, c.routing.value_or(QStringLiteral("https://service.example")));
        EXPECT_EQ(request.skipNvidiaFallback, c.skipFallback);
        EXPECT_TRUE(request.accountLinked);
    }
}

TEST(StreamSessionCreation, aLateUpdateOfALeftScreenChangesNothing)
{
    StreamSessionFixture f;
    f.client->creates.push_back(sessionWith(QStringLiteral("S-1"), 1, 4, 1));
    // Polls would answer with 3 where the creation gave 4, so an update that still got through
    // would change the queue position.
    f.client->poll = [](const QString &id, int) { return sessionWith(id, 1, 3, 1); };
    StreamViewSession &screen = f.make();
    screen.begin();
    // Waits just for the created session, so the screen can be left while its attempt is still
    // under way.
    f.runUntil([&] { return screen.createdSession().has_value(); });
    screen.handleDisappear();
    // Taken after leaving the screen, so changes made by handleDisappear() itself do not count,
    // only those that come later.
    const auto created = screen.createdSession();
    const LoadingPhase phase = screen.loadingPhase();
    // Moves the fake clock on so that a poll still scheduled would fall due, and then lets pending
    // events run.
    f.clock.advance(std::chrono::seconds(30));
    drainEvents();
    EXPECT_EQ(screen.createdSession()->queuePosition, created->queuePosition);
    EXPECT_EQ(screen.loadingPhase(), phase);
}

} // namespace
} // namespace veltrana::testing
