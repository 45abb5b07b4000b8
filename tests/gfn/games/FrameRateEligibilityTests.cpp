/*
 * Pins down which frame rates and resolutions a player may pick, and what is sent when the stored
 * choice is not allowed. Membership entries and the screen's rate go into frameRateOptions, which
 * marks each rate as usable or names who refuses it. The other tests cover the list of
 * resolutions, the settings a session is started with, the text explaining a refusal and the limit
 * used when no screen exists.
 */
#include "VeltranaPhone/gfn/games/FrameRateEligibility.h"

#include <gtest/gtest.h>

using namespace veltrana;
using E = GFNFrameRateEligibility;

namespace {

// 1920x1080 is held at two rates, 1280x720 at 60 only, and nothing at 30, which is why the tests
// below expect the membership to refuse 30 fps.
QList<EntitledResolution> membership()
{
    return {{1920, 1080, 60}, {1920, 1080, 120}, {1280, 720, 60}};
}

TEST(FrameRateEligibilityTest, OptionsFollowMembershipAndScreen)
{
    struct Case
    {
        const char *name;
        // No value and an empty list give the same offer: 30 and 60 only, with nothing refused by
        // the membership.
        std::optional<QList<EntitledResolution>> entitled;
        QString resolution;
        qint64 screen;
        QList<E> expected;
    };
    // Empty braces after a rate mean it may be used. With only 2560x1440 at 120 held, 120 at
    // 1920x1080 is refused by the display alone; where 1280x720 has its own entry, at 60, both
    // refuse 120. A screen rate of 0 is reported as 1.
    const std::vector<Case> cases{
        {"no membership, 60 Hz", std::nullopt, "1920x1080", 60, {{30, {}}, {60, {}}}},
        {"no membership, 0 Hz", QList<EntitledResolution>{}, "1920x1080", 0,
         {{30, E::display(1)}, {60, E::display(1)}}},
        {"no membership, 45 Hz", std::nullopt, "1920x1080", 45, {{30, {}}, {60, E::display(45)}}},
        {"membership, 120 Hz", membership(), "1920x1080", 120, {{30, E::membership()}, {60, {}}, {120, {}}}},
        {"membership, 60 Hz", membership(), "1920x1080", 60,
         {{30, E::membership()}, {60, {}}, {120, E::display(60)}}},
        {"no matching resolution", QList<EntitledResolution>{{2560, 1440, 120}}, "1920x1080", 60,
         {{30, E::membership()}, {60, E::membership()}, {120, E::display(60)}}},
        {"both refuse", QList<EntitledResolution>{{1280, 720, 60}, {3840, 2160, 120}}, "1280x720", 60,
         {{30, E::membership()}, {60, {}}, {120, E::displayAndMembership(60)}}},
        {"single number parses as square", QList<EntitledResolution>{{3840, 3840, 120}, {1920, 1080, 60}}, "3840", 120,
         {{30, E::membership()}, {60, E::membership()}, {120, {}}}},
        {"no number parses as 1080p", membership(), "wide", 120, {{30, E::membership()}, {60, {}}, {120, {}}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(frameRateOptions(c.entitled, c.resolution, c.screen), c.expected) << c.name;
}

TEST(FrameRateEligibilityTest, ResolutionsAreUniqueAndByWidth)
{
    SubscriptionInfo subscription;
    subscription.entitledResolutions = membership();
    // The two 1920x1080 entries become one string, and the narrower size comes first although it
    // is listed last.
    EXPECT_EQ(availableResolutions(subscription), (QStringList{"1280x720", "1920x1080"}));
    EXPECT_EQ(availableResolutions(std::nullopt), (QStringList{"1280x720", "1920x1080"}));
    subscription.entitledResolutions = {{3840, 2160, 60}, {1280, 720, 60}};
    EXPECT_EQ(availableResolutions(subscription), (QStringList{"1280x720", "3840x2160"}));
}

TEST(FrameRateEligibilityTest, ASessionAsksOnlyForWhatTheMembershipAndScreenAllow)
{
    SubscriptionInfo ultimate;
    ultimate.entitledResolutions = membership();
    struct Case
    {
        const char *name;
        std::optional<SubscriptionInfo> subscription;
        qint64 screen;
        QString resolution;
        int fps;
        QString expectedResolution;
        int expectedFps;
    };
    // A rate that cannot be used gives way to the highest usable one: 45 becomes 120 with this
    // membership, and 120 becomes 60 on a 60 Hz screen. An unlisted 3840x2160 is replaced first,
    // so 120 is then judged at 1920x1080 and stays. At 0 Hz no rate is usable, and the stored 30
    // is kept.
    const Case cases[] = {
        {"allowed stays", ultimate, 120, "1920x1080", 120, "1920x1080", 120},
        {"no membership yet: 120 is not on offer", std::nullopt, 120, "1920x1080", 120, "1920x1080", 60},
        {"screen too slow", ultimate, 60, "1920x1080", 120, "1920x1080", 60},
        {"not at this resolution", ultimate, 120, "1280x720", 120, "1280x720", 60},
        {"a rate no rule knows", ultimate, 120, "1920x1080", 45, "1920x1080", 120},
        {"resolution first, then its rates", ultimate, 120, "3840x2160", 120, "1920x1080", 120},
        {"nothing offered: kept", std::nullopt, 0, "1920x1080", 30, "1920x1080", 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StreamSettings stored;
        stored.resolution = c.resolution;
        stored.fps = c.fps;
        stored.maxBitrateKbps = 12345;
        const StreamSettings sent = eligibleStreamSettings(stored, c.subscription, c.screen);
        EXPECT_EQ(sent.resolution, c.expectedResolution);
        EXPECT_EQ(sent.fps, c.expectedFps);
        EXPECT_EQ(sent.maxBitrateKbps, 12345) << "nothing else changes";
    }
}

TEST(FrameRateEligibilityTest, RestrictionTextsFillTheirPlaceholdersInOrder)
{
    EXPECT_EQ(frameRateRestrictionText({120, E::display(60)}, "Ultimate", "1920x1080"),
              "120 fps requires a 120 Hz display. This screen refreshes at up to 60 Hz.");
    EXPECT_EQ(frameRateRestrictionText({30, E::membership()}, "Performance", "1920x1080"),
              "30 fps is not included at 1920x1080 with your Performance membership. Choose another frame rate or "
              "resolution, or upgrade your membership.");
    // A percent sign within the membership name must come through as plain text, not be taken for
    // a placeholder.
    EXPECT_EQ(frameRateRestrictionText({120, E::displayAndMembership(60)}, "50%", "1280x720"),
              "120 fps is unavailable because this screen is limited to 60 Hz and your 50% membership does not "
              "include it at 1280x720. Choose an included frame rate or resolution.");
    EXPECT_TRUE(frameRateRestrictionText({60, {}}, "x", "y").isEmpty());
}

TEST(FrameRateEligibilityTest, WithoutAScreenTheLimitIs60)
{
    // These tests run on a QCoreApplication: there is no screen to ask.
    EXPECT_EQ(screenMaximumFramesPerSecond(), 60);
}

} // namespace
