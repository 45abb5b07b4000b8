/*
 * Checks the records a game session carries while it is being set up: adverts, queue place and ICE
 * servers. Adverts and ICE servers are decoded from JSON text through parse(), and a bad required
 * or nested value must throw JSONDecodeError for the whole record. The playback and queue tests
 * skip JSON and fill the structs directly, since they test choices made from fields already
 * decoded.
 */
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/JsonWriter.h"
#include "VeltranaPhone/gfn/session/SessionInfo.h"
#include "VeltranaPhone/model/IceServer.h"
#include "VeltranaPhone/model/SessionAdRecords.h"

#include <gtest/gtest.h>

using namespace veltrana;

namespace {

QJsonObject parse(const char *jsonText)
{
    return json::parseObject(QByteArray(jsonText), QStringLiteral("test"));
}

// Leaving url as nullopt and passing an empty string are separate cases, and playbackURL() must
// skip both.
SessionAdMediaFile file(std::optional<QString> url, std::optional<QString> profile = std::nullopt)
{
    return SessionAdMediaFile{std::move(url), std::move(profile)};
}

} // namespace

TEST(SessionAdInfoPlayback, PicksTheFirstUsableURLInOrder)
{
    const QString u1 = QStringLiteral("https://ads.example/1.mp4");
    const QString u2 = QStringLiteral("https://ads.example/2.mp4");
    const QString page = QStringLiteral("https://ads.example/page");
    const QString media = QStringLiteral("https://ads.example/media.m3u8");
    const struct
    {
        const char *name;
        QList<SessionAdMediaFile> files;
        std::optional<QString> adUrl;
        std::optional<QString> mediaUrl;
        std::optional<QString> expected;
    } cases[] = {
        {"first usable file, whatever its profile",
         {file(QString()), file(std::nullopt, QStringLiteral("HIGH")), file(u1, QStringLiteral("LOW")),
          file(u2, QStringLiteral("HIGH"))},
         page, media, u1},
        {"unparsable file skipped", {file(QStringLiteral("http://[broken")), file(u2)}, page, media, u2},
        {"advert page when no file", {}, page, media, page},
        {"empty page gives media", {file(QString())}, QString(), media, media},
        {"unparsable page gives media", {}, QStringLiteral("http://[x"), media, media},
        {"only media", {}, std::nullopt, media, media},
        {"nothing usable", {file(QString())}, QString(), std::nullopt, std::nullopt},
        {"unparsable media", {}, std::nullopt, QStringLiteral("http://[x"), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The braces fill fields by position, and the two addresses sit side by side, so keep
        // adUrl before mediaUrl.
        const SessionAdInfo ad{QStringLiteral("ad-1"), c.adUrl, c.mediaUrl, c.files, 15.0};
        const std::optional<QUrl> url = ad.playbackURL();
        // A mismatch ends the test here, so c.expected is dereferenced below only when it holds a
        // value.
        ASSERT_EQ(url.has_value(), c.expected.has_value());
        if (url) {
            EXPECT_EQ(url->toString(), *c.expected);
        }
    }
}

TEST(SessionInfoQueue, QueuedIsSetUpStepOneOrAPlaceBehindTheFirst)
{
    // Either sign is enough: step 1, or a position above 1. So position 1 with step 1 is queued,
    // 40 with step 2 is queued, and position 1 with no step is not.
    const struct
    {
        std::optional<qint64> position;
        std::optional<qint64> step;
        bool queued;
    } cases[] = {
        {1, std::nullopt, false}, {2, std::nullopt, true}, {1, 1, true},  {std::nullopt, 1, true},
        {0, 2, false},            {std::nullopt, std::nullopt, false},    {40, 2, true},
    };
    for (const auto &c : cases) {
        SessionInfo session;
        session.queuePosition = c.position;
        session.seatSetupStep = c.step;
        EXPECT_EQ(session.isQueued(), c.queued)
            << c.position.value_or(-1) << " / " << c.step.value_or(-1);
    }
}

TEST(IceServerJson, UrlsAreRequiredAndCredentialsOptional)
{
    const IceServer turn = IceServer::fromJson(parse(
        R"({"urls":["turn:1.2.3.4:3478?transport=udp"],"username":"u","credential":"c","x":1})"));
    EXPECT_EQ(turn.urls, QStringList{"turn:1.2.3.4:3478?transport=udp"});
    EXPECT_EQ(turn.username, "u");
    EXPECT_EQ(turn.credential, "c");

    // A null username reads as absent and is left out when written.
    const IceServer stun = IceServer::fromJson(parse(R"({"urls":["stun:s1","stun:s2"],"username":null})"));
    EXPECT_EQ(stun.urls.size(), 2);
    EXPECT_FALSE(stun.username);
    EXPECT_FALSE(stun.credential);
    EXPECT_EQ(json::writeJson(stun.toJson()).value(), R"({"urls":["stun:s1","stun:s2"]})");

    // Optional does not mean lenient: a numeric credential fails the record, as does one bad
    // element among good URLs.
    for (const char *bad : {R"({"username":"u"})", R"({"urls":"stun:s1"})", R"({"urls":["stun:s1",7]})",
                            R"({"urls":[],"credential":5})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW((void)IceServer::fromJson(parse(bad)), JSONDecodeError);
    }
}

TEST(SessionAdStateJson, DecodesStrictlyAndRoundTrips)
{
    const SessionAdState state = SessionAdState::fromJson(parse(R"({
        "isAdsRequired": true, "isQueuePaused": null, "gracePeriodSeconds": 30, "message": "Watch",
        "ads": [{"adId": "a1", "adUrl": "https://ads.example/p", "adLengthInSeconds": 29.5,
                 "adMediaFiles": [{"mediaFileUrl": "https://ads.example/a1.mp4", "encodingProfile": "720p"},
                                  {}]},
                {"adId": "a2", "adMediaFiles": []}],
        "unknown": {"ignored": true}})"));
    EXPECT_TRUE(state.isAdsRequired);
    EXPECT_FALSE(state.isQueuePaused);
    EXPECT_EQ(state.gracePeriodSeconds, 30);
    ASSERT_EQ(state.ads.size(), 2);
    // The empty object still counts as a media file, because neither of its fields is required.
    EXPECT_EQ(state.ads[0].adMediaFiles.size(), 2);
    EXPECT_EQ(state.ads[0].adLengthInSeconds, 29.5);
    EXPECT_FALSE(state.ads[1].adUrl);

    EXPECT_EQ(SessionAdState::fromJson(state.toJson()), state);
    // An empty media list is written as [], since the key is required on decoding; absent optional
    // fields get no key.
    EXPECT_EQ(json::writeJson(state.ads[1].toJson()).value(), R"({"adId":"a2","adMediaFiles":[]})");

    SessionAdState changed = state;
    // Id, page and length are kept and only the media files go, so equality has to look inside
    // each advert's list.
    changed.ads[0] = SessionAdInfo{QStringLiteral("a1"), state.ads[0].adUrl, std::nullopt, {}, 29.5};
    EXPECT_NE(changed, state);
}

TEST(SessionAdStateJson, MissingRequiredKeysAndBadElementsFailTheState)
{
    // Both top-level keys are required, and so are adId and adMediaFiles in each advert. Errors
    // deep inside, such as a numeric mediaFileUrl, fail the whole state and not just that advert.
    // gracePeriodSeconds may be missing, but 1.5 is refused because it must be whole.
    const char *cases[] = {
        R"({"isAdsRequired":false})",
        R"({"ads":[]})",
        R"({"isAdsRequired":"yes","ads":[]})",
        R"({"isAdsRequired":true,"ads":[{"adMediaFiles":[]}]})",
        R"({"isAdsRequired":true,"ads":[{"adId":"a","adMediaFiles":[{"mediaFileUrl":3}]}]})",
        R"({"isAdsRequired":true,"ads":[{"adId":"a"}]})",
        R"({"isAdsRequired":true,"ads":["a"]})",
        R"({"isAdsRequired":true,"ads":[],"gracePeriodSeconds":1.5})",
    };
    for (const char *c : cases) {
        SCOPED_TRACE(c);
        EXPECT_THROW((void)SessionAdState::fromJson(parse(c)), JSONDecodeError);
    }
}
