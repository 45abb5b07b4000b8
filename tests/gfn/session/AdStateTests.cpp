/*
 * Checks how the queue and advert state is read from a session reply: which keys win, which value
 * types are accepted, and when there is a state at all. The first test reads a stored fixture,
 * while the others wrap small session snippets through stateOf. Both paths end in parseAdState,
 * which gives nullopt, not an error, for input it cannot use.
 */
#include "SessionTestSupport.h"

#include "VeltranaPhone/gfn/session/SessionAdStateParsing.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using cloudmatch::parseAdState;

// The argument is raw JSON placed under "session" unchecked, so a case can also pass something
// that is not an object.
std::optional<SessionAdState> stateOf(const QByteArray &session)
{
    return parseAdState(R"({"session":)" + session + "}");
}

TEST(QueueAdverts, FixtureWithKeyFallbacksAndMediaOrder)
{
    const auto state = parseAdState(testing::sessionFixture(QStringLiteral("queue-adverts.json")));
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->isAdsRequired); // "sessionAdsRequired" false wins over "isAdsRequired"
    EXPECT_EQ(state->isQueuePaused, true);
    EXPECT_EQ(state->gracePeriodSeconds, 30);
    EXPECT_EQ(state->message, std::nullopt); // a non-text "message" hides "description"
    ASSERT_EQ(state->ads.size(), 2);

    const SessionAdInfo &first = state->ads.at(0);
    EXPECT_EQ(first.adId, QStringLiteral("ad-1"));
    QStringList profiles;
    // A file without a profile would show up as an empty string, so the comparison covers both the
    // order and the presence of the profiles.
    for (const SessionAdMediaFile &file : first.adMediaFiles)
        profiles.append(file.encodingProfile.value_or(QString()));
    EXPECT_EQ(profiles, (QStringList{QStringLiteral("MP4Deinterlaced720p"), QStringLiteral("WebM"),
                                     QStringLiteral("hlsadaptive")}));
    EXPECT_EQ(first.mediaUrl, std::nullopt); // "mediaUrl" present but not text: no later key
    EXPECT_EQ(first.adLengthInSeconds, 15.0);
    // An address is found even though mediaUrl is empty.
    EXPECT_EQ(first.playbackURL(), QUrl(QStringLiteral("https://ads.example/a.mp4")));

    const SessionAdInfo &second = state->ads.at(1);
    EXPECT_EQ(second.adId, QStringLiteral("second"));
    EXPECT_EQ(second.mediaUrl, QStringLiteral("https://ads.example/b.mp4"));
    EXPECT_EQ(second.adLengthInSeconds, 12.5);
}

// A state needs adverts required, a paused queue or a usable advert list; a grace period and a
// message alone do not make one. An empty advert object counts, but one element that is not an
// object spoils the whole list.
TEST(QueueAdverts, WhenAStateExists)
{
    const struct
    {
        const char *session;
        bool exists;
    } cases[] = {
        {R"({"isAdsRequired": 2})", true},
        {R"({"isAdsRequired": 0})", false},
        {R"({"progressInfo": {"isAdsRequired": true}})", true},
        {R"({"opportunity": {"queuePaused": false, "gracePeriodSeconds": 30, "message": "m"}})", false},
        {R"({"opportunity": {"queuePaused": true}})", true},
        {R"({"sessionAds": [{}]})", true},
        {R"({"sessionAds": [{}, 5]})", false},
        {R"("not an object")", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(stateOf(c.session).has_value(), c.exists) << c.session;
    EXPECT_EQ(parseAdState("not json"), std::nullopt);
}

// Without a "message" key the description is used, and a grace period that is not a whole number
// is dropped. Adverts without an id are named by position from 1. Lengths are lenient: true reads
// as 1 second, and the text "3000" in milliseconds becomes 3.0.
TEST(QueueAdverts, MessageGraceAndIdentifiers)
{
    const auto state = stateOf(
        R"({"isAdsRequired": true, "opportunity": {"description": "wait", "gracePeriodSeconds": 2.5},
            "sessionAds": [{"adLengthInSeconds": true}, {"durationInMs": "3000"}]})");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->message, QStringLiteral("wait"));
    EXPECT_EQ(state->gracePeriodSeconds, std::nullopt);
    EXPECT_EQ(state->ads.at(0).adId, QStringLiteral("ad-1"));
    EXPECT_EQ(state->ads.at(0).adLengthInSeconds, 1.0);
    EXPECT_EQ(state->ads.at(1).adId, QStringLiteral("ad-2"));
    EXPECT_EQ(state->ads.at(1).adLengthInSeconds, 3.0);
}

// Tests both ends of the range and the values just outside it: 1 and 5 map to actions, 0 and 6 to
// none.
TEST(QueueAdverts, ActionsByRawValue)
{
    EXPECT_EQ(adActionFromRawValue(1), AdAction::start);
    EXPECT_EQ(adActionFromRawValue(5), AdAction::cancel);
    EXPECT_EQ(adActionFromRawValue(0), std::nullopt);
    EXPECT_EQ(adActionFromRawValue(6), std::nullopt);
}

} // namespace
} // namespace veltrana
