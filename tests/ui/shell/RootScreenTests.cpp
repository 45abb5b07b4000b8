/*
 * Checks two pure functions of the shell against tables: the root screen a state leads to, and
 * whether the preferred languages call for a right-to-left layout. Each row holds its input and
 * expected answer, and a failing row prints its name or its languages.
 */
#include "VeltranaPhone/ui/shell/RootScreen.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using Phase = CloudGamingProviderStartupPhase;
constexpr auto gfn = CloudGamingProvider::riRodavNow;
constexpr auto xboxProvider = CloudGamingProvider::xboxCloudGaming;

struct ChoiceCase
{
    const char *name;
    RootState state;
    RootScreen expected;
};

TEST(RootScreenChoice, FirstMatchingConditionWins)
{
    // After the phase and the provider, the flags read in order: restore task done, GFN account
    // ready, GFN session present, Xbox account ready. The first row has every flag true and still
    // expects restoration, because the phase is checked ahead of them.
    const ChoiceCase cases[] = {
        {"coordinator still loading", {Phase::restoringSelection, gfn, true, true, true, true}, RootScreen::restoration},
        {"restore task not done", {Phase::ready, gfn, false, true, true, true}, RootScreen::restoration},
        {"GFN account still restoring", {Phase::ready, gfn, true, false, true, true}, RootScreen::restoration},
        {"Xbox account still restoring", {Phase::ready, xboxProvider, true, true, false, false}, RootScreen::restoration},
        // With no service selected nothing has to restore, even when the account managers wait.
        {"no service, managers pending", {Phase::ready, std::nullopt, true, false, false, false}, RootScreen::redirect},
        {"Xbox ready", {Phase::ready, xboxProvider, true, false, false, true}, RootScreen::redirect},
        {"GFN without a session", {Phase::ready, gfn, true, true, false, false}, RootScreen::signIn},
        {"GFN with a session", {Phase::ready, gfn, true, true, true, false}, RootScreen::mainTabs},
    };
    for (const ChoiceCase &c : cases)
        EXPECT_EQ(chooseRootScreen(c.state), c.expected) << c.name;
}

TEST(RootScreenChoice, RightToLeftOnlyForArabicAndHebrew)
{
    // Underscore and hyphen tags count alike, and an empty list or an unreadable tag falls back to
    // left-to-right.
    const std::pair<QStringList, bool> cases[] = {
        {{"he_IL"}, true},     {{"ar-EG"}, true},  {{"he"}, true},
        {{"en-US"}, false},    {{"fa"}, false},    {{}, false},
        {{"en-GB", "ar"}, false}, // only the first preferred language counts
        {{"not a language"}, false},
    };
    for (const auto &[languages, rightToLeft] : cases)
        EXPECT_EQ(prefersRightToLeft(languages), rightToLeft) << languages.join(',').toStdString();
}

} // namespace
} // namespace veltrana
