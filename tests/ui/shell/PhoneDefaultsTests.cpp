/*
 * Checks the one-time stream defaults for a phone: the resolution that suits the screen best and
 * 4:2:0 chroma. bestFitResolution is a plain choice from texts and is tested by table; the two
 * apply functions also keep a flag in a preferences store, so that a default is written once and
 * later choices of the user stand. The resolution default needs a games model with a membership,
 * which the fixture builds over fakes and fills through subscribe.
 */
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/ui/shell/PhoneDefaults.h"

#include "tests/gfn/games/GamesViewModelFakes.h"
#include "tests/support/TaskTesting.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

// On a 2556 by 1179 screen 2560x1440 does not fit, and of the two 16:9 sizes that do, 1920x1080
// covers more. On 2732 by 2048 both offers fit; the screen's ratio is about 1.33, so 1.6 is closer
// than 1.78. When nothing fits, 2560x1440 wins with about 3.7 million pixels against 8.3 million.
// The chosen text comes back exactly as offered, doubled x included, and portrait and landscape
// forms of one size rank equal.
TEST(PhoneDefaults, BestFitResolutionByScreen)
{
    struct Case
    {
        QStringList offered;
        int longSide;
        int shortSide;
        // No value means that nothing was chosen, either because no offer could be read or because
        // a screen side is zero.
        std::optional<QString> expected;
    };
    const QString p720 = QStringLiteral("1280x720"), p1080 = QStringLiteral("1920x1080"),
                  p1440 = QStringLiteral("2560x1440"), p2160 = QStringLiteral("3840x2160"),
                  p1600 = QStringLiteral("2560x1600");
    const Case cases[] = {
        // A phone: the largest that fits and keeps the most of the screen.
        {{p720, p1080, p1440}, 2556, 1179, p1080},
        // Nothing fits: the fewest pixels.
        {{p1440, p2160}, 2556, 1179, p1440},
        {{p2160, p1440, QStringLiteral("1440x2560")}, 2556, 1179, p1440}, // equal pixels: the earlier
        // A tablet: the closer aspect wins.
        {{p1440, p1600}, 2732, 2048, p1600},
        // Three numbers are no candidate; empty parts are dropped.
        {{QStringLiteral("1920x1080x60")}, 2556, 1179, std::nullopt},
        {{QStringLiteral("1920xx1080")}, 2556, 1179, QStringLiteral("1920xx1080")},
        {{QStringLiteral("0x1080"), QStringLiteral("widexhigh"), QStringLiteral("-1280x720")}, 2556, 1179, std::nullopt},
        // Equal score and pixels: the earlier text.
        {{QStringLiteral("1920x1080"), QStringLiteral("1080x1920")}, 3840, 2160, QStringLiteral("1920x1080")},
        // No screen.
        {{p1080}, 0, 0, std::nullopt},
        {{p1080}, 1920, 0, std::nullopt},
        {{}, 1920, 1080, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bestFitResolution(c.offered, c.longSide, c.shortSide), c.expected)
            << c.offered.join(u',').toStdString() << " on " << c.longSide << "x" << c.shortSide;
}

// The return value says whether the settings were changed, not whether the default has been dealt
// with: the second store gets its flag although its first call returns false.
TEST(PhoneDefaults, ChromaDefaultAppliesOnceWhateverTheSettings)
{
    InMemoryPreferencesStore defaults;
    StreamSettings settings;
    settings.chromaFormat = ChromaFormat::yuv444;
    EXPECT_TRUE(applyPhoneChroma420Default(settings, defaults));
    EXPECT_EQ(settings.chromaFormat, ChromaFormat::yuv420);
    // Later the user's 4:4:4 stays.
    settings.chromaFormat = ChromaFormat::yuv444;
    EXPECT_FALSE(applyPhoneChroma420Default(settings, defaults));
    EXPECT_EQ(settings.chromaFormat, ChromaFormat::yuv444);

    // Already 4:2:0: no change, yet the flag is set, so a later 4:4:4 is never overridden.
    InMemoryPreferencesStore fresh;
    StreamSettings plain;
    EXPECT_FALSE(applyPhoneChroma420Default(plain, fresh));
    plain.chromaFormat = ChromaFormat::yuv444;
    EXPECT_FALSE(applyPhoneChroma420Default(plain, fresh));
    EXPECT_EQ(plain.chromaFormat, ChromaFormat::yuv444);
}

// A games model without a membership at first, so a test can try the default before and after
// subscribe.
class PhoneResolutionDefault : public ::testing::Test
{
protected:
    PhoneResolutionDefault()
    {
        GamesViewModelServices services;
        services.gamesClient = std::make_shared<testing::FakeCatalog>();
        services.cloudMatchClient = std::make_shared<testing::FakeSessions>();
        services.membershipClient = membership;
        services.persistence = testing::memoryStore(std::make_shared<InMemoryPreferencesStore>(), folder.path());
        services.libraryRefreshCoordinator = std::make_shared<testing::FakeRefreshCoordinator>();
        services.storeConnections = std::make_shared<testing::FakeStoreConnections>();
        services.screenMaximumFramesPerSecond = [] { return qint64(60); };
        services.configuration.builtInIdpId = QStringLiteral("built-in-idp");
        model = std::make_unique<GamesViewModel>(std::move(services));
    }

    // The account's membership arrives, offering these resolutions.
    void subscribe(const QStringList &resolutions)
    {
        // This local hides the fixture's fake of the same name, which is why the fake is reached
        // through this below.
        SubscriptionInfo membership;
        membership.membershipTier = QStringLiteral("PERFORMANCE");
        for (const QString &text : resolutions) {
            const QStringList sides = text.split(u'x');
            EntitledResolution entry;
            // A missing side reads as an empty text and becomes 0 instead of failing.
            entry.widthInPixels = sides.value(0).toInt();
            entry.heightInPixels = sides.value(1).toInt();
            entry.framesPerSecond = 60;
            membership.entitledResolutions.append(entry);
        }
        // Both replies have to be scripted before the refresh asks for them.
        this->membership->subscriptions.answerAlways(membership);
        this->membership->serverIds.answerAlways(QStringLiteral("VPC-1"));
        testing::FakeAccount account;
        // The service's own provider: only its accounts have a membership to refresh.
        account.signIn(QStringLiteral("built-in-idp"), QStringLiteral("user"));
        account.tokens.answerAlways(QStringLiteral("token"));
        // Runs the refresh to its end, which also keeps the local account alive for as long as the
        // refresh uses it.
        testing::runSync(model->refreshSubscription(&account), std::chrono::seconds(5));
    }

    QTemporaryDir folder;
    std::shared_ptr<testing::FakeMembership> membership = std::make_shared<testing::FakeMembership>();
    std::unique_ptr<GamesViewModel> model;
    InMemoryPreferencesStore defaults;
};

// The default needs two things, a membership and a real screen size. While either is missing the
// flag must stay unset, because setting it early would use up the single chance to apply the
// default.
TEST_F(PhoneResolutionDefault, WritesTheBestFitOnceTheMembershipIsKnownAndOnlyOnce)
{
    const std::pair phone{2556, 1179};
    // Without a membership nothing changes.
    applyPhoneResolutionDefault(*model, defaults, phone);
    EXPECT_EQ(model->streamSettings().resolution, StreamSettings{}.resolution);
    EXPECT_FALSE(defaults.text(phoneResolutionDefaultAppliedKey));

    subscribe({QStringLiteral("1280x720"), QStringLiteral("2560x1440")});
    // Makes sure that in the next step it is the empty screen that holds the default back, not an
    // empty list of offers.
    ASSERT_FALSE(model->availableResolutions().isEmpty());
    // With a membership but no screen yet, the flag stays false.
    applyPhoneResolutionDefault(*model, defaults, {0, 0});
    EXPECT_FALSE(defaults.text(phoneResolutionDefaultAppliedKey));

    applyPhoneResolutionDefault(*model, defaults, phone);
    // Computed from the model's own list, so the test does not depend on which entries the model
    // adds or drops.
    const std::optional<QString> expected = bestFitResolution(model->availableResolutions(), 2556, 1179);
    ASSERT_TRUE(expected);
    EXPECT_EQ(model->streamSettings().resolution, *expected);
    EXPECT_EQ(defaults.text(phoneResolutionDefaultAppliedKey), QStringLiteral("true"));

    // The user's later choice is never overridden.
    StreamSettings chosen = model->streamSettings();
    chosen.resolution = QStringLiteral("1280x720");
    model->setStreamSettings(chosen);
    // The larger screen makes a second application visible: 2560x1440 fits it and covers more than
    // 1280x720, so the resolution would change if the flag were ignored.
    applyPhoneResolutionDefault(*model, defaults, {3840, 2160});
    EXPECT_EQ(model->streamSettings().resolution, QStringLiteral("1280x720"));
}

} // namespace
} // namespace veltrana
