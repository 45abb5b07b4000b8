/*
 * Checks when the app starts in full screen and how the user's choice is kept. The plain function
 * is tried first with a table of screens and desktop sessions, then the setting object that
 * combines it with the preferences store. Each new setting object over the same store plays the
 * next start of the app. The screen size is picked so that the automatic answer differs from the
 * stored one wherever the source of the result matters.
 */
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/ui/settings/sections/FullScreenSetting.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

// Leaves the other fields at their defaults, so a case without further changes is decided by the
// screen size alone.
DisplayEnvironment onScreen(QSize screen)
{
    DisplayEnvironment environment;
    environment.primaryScreen = screen;
    return environment;
}

// Without a choice, a screen of at most 1280 by 800 in either orientation starts full screen: 800
// by 1280 does, 1281 by 800 does not. A game session does so at any of the sizes tried, and a
// stored choice overrules both.
TEST(StartsFullScreen, OnAHandheldOrInAGameSessionUnlessTheUserChoseOtherwise)
{
    DisplayEnvironment gamescopeDesktop = onScreen({1920, 1080});
    gamescopeDesktop.currentDesktop = QStringLiteral("gamescope");
    DisplayEnvironment listedDesktops = onScreen({2560, 1440});
    // The name is one entry of a colon-separated list and is compared without regard to case.
    listedDesktops.currentDesktop = QStringLiteral("KDE:GameScope");
    DisplayEnvironment gamescopeDisplay = onScreen({1920, 1080});
    gamescopeDisplay.gamescopeDisplay = true;
    DisplayEnvironment steamDeck = onScreen({1920, 1080});
    steamDeck.steamDeck = true;
    DisplayEnvironment plasma = onScreen({1920, 1080});
    plasma.currentDesktop = QStringLiteral("KDE");
    DisplayEnvironment similarName = onScreen({1920, 1080});
    // Entries are compared whole: a name that merely starts with the session's own does not count.
    similarName.currentDesktop = QStringLiteral("gamescope-session-lookalike");

    struct Case
    {
        const char *name;
        DisplayEnvironment environment;
        // Empty when the user never chose, which is different from a chosen `false`.
        std::optional<bool> chosen;
        bool fullScreen;
    };
    const Case cases[] = {
        {"a 7-inch handheld", onScreen({1280, 800}), std::nullopt, true},
        {"a handheld held upright", onScreen({800, 1280}), std::nullopt, true},
        {"a smaller handheld", onScreen({1024, 600}), std::nullopt, true},
        {"one pixel wider than a handheld", onScreen({1281, 800}), std::nullopt, false},
        {"one pixel taller than a handheld", onScreen({1280, 801}), std::nullopt, false},
        {"a desktop monitor", onScreen({1920, 1080}), std::nullopt, false},
        {"no screen at all", onScreen({}), std::nullopt, false},
        {"a game session's desktop name", gamescopeDesktop, std::nullopt, true},
        {"a game session among several desktop names", listedDesktops, std::nullopt, true},
        {"a game session's display", gamescopeDisplay, std::nullopt, true},
        {"a Steam Deck session", steamDeck, std::nullopt, true},
        {"another desktop", plasma, std::nullopt, false},
        {"a desktop name that only begins like the game session's", similarName, std::nullopt, false},
        {"windowed by choice on a handheld", onScreen({1280, 800}), false, false},
        {"windowed by choice in a game session", gamescopeDisplay, false, false},
        {"full screen by choice on a desktop", onScreen({1920, 1080}), true, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(startsFullScreen(c.environment, c.chosen), c.fullScreen) << c.name;
}

TEST(FullScreenSetting, KeepsEveryChangeAsTheChoiceOfTheNextStart)
{
    auto preferences = std::make_shared<InMemoryPreferencesStore>();
    {
        FullScreenSetting handheld(preferences, onScreen({1280, 800}));
        EXPECT_TRUE(handheld.fullScreen());
        EXPECT_FALSE(preferences->bytes(fullScreenKey)) << "the automatic start is no choice of the user's";
        QSignalSpy changes(&handheld, &FullScreenSetting::fullScreenChanged);
        handheld.setFullScreen(false);
        EXPECT_FALSE(handheld.fullScreen());
        EXPECT_EQ(changes.count(), 1);
        // Setting the same value again must not signal: the count stays at 1.
        handheld.setFullScreen(false);
        EXPECT_EQ(changes.count(), 1);
    }
    EXPECT_EQ(preferences->bytes(fullScreenKey), QByteArrayLiteral("false")) << "a JSON Boolean, as the other switches";
    EXPECT_FALSE(FullScreenSetting(preferences, onScreen({1280, 800})).fullScreen()) << "the choice did not last";

    // Confirming the automatic state makes it a choice too: a later, larger screen keeps it.
    FullScreenSetting desktop(preferences, onScreen({1920, 1080}));
    // The store still holds `false` from the block above, so the first call changes the state and
    // the second repeats it. A 1920 by 1080 screen starts windowed by itself, so the `true` read
    // below can only come from the store.
    desktop.setFullScreen(true);
    desktop.setFullScreen(true);
    EXPECT_TRUE(FullScreenSetting(preferences, onScreen({1920, 1080})).fullScreen());
}

TEST(FullScreenSetting, AStoredValueThatIsNoBooleanLeavesTheAutomaticStart)
{
    auto preferences = std::make_shared<InMemoryPreferencesStore>();
    // None of these is a JSON Boolean: `1` is a number and `[true]` an array around one. The
    // handheld's size starts full screen by itself, so the `true` below shows that the stored
    // value was passed over.
    for (const QByteArray &stored : {QByteArrayLiteral("yes"), QByteArrayLiteral("1"), QByteArrayLiteral("[true]"),
                                     QByteArrayLiteral("")}) {
        preferences->setBytes(fullScreenKey, stored);
        EXPECT_EQ(chosenFullScreen(*preferences), std::nullopt) << stored.constData();
        EXPECT_TRUE(FullScreenSetting(preferences, onScreen({1280, 800})).fullScreen()) << stored.constData();
    }
    // The same letters saved through the text call do not count; the choice is read from raw
    // bytes.
    preferences->setText(fullScreenKey, QStringLiteral("false"));
    EXPECT_EQ(chosenFullScreen(*preferences), std::nullopt) << "a text is not the stored Boolean";
    // Blanks around the value are allowed, as in any JSON text.
    preferences->setBytes(fullScreenKey, QByteArrayLiteral(" true "));
    EXPECT_EQ(chosenFullScreen(*preferences), true);
    EXPECT_FALSE(FullScreenSetting(nullptr, onScreen({1920, 1080})).fullScreen()) << "no store: the automatic start";
}

} // namespace
} // namespace veltrana
