/*
 * Pins down the small calculations behind the settings rows: stepping whole numbers and controller
 * values within their bounds, and turning values, stream quality, remaining time and membership
 * into what a row shows. All of them are called directly with plain inputs, so no test depends on
 * another or on shared state.
 */
#include "VeltranaPhone/ui/settings/model/SettingSteppers.h"

#include <gtest/gtest.h>

using namespace veltrana;

namespace {

using Kind = VeltranaControllerSettingsPolicy::ValueKind;

TEST(SettingSteppers, WholeNumberSettingsStepFromWhereTheyAreAndStopAtTheirBounds)
{
    // The result is current + direction * step, held between lower and upper. 1475 + 50 = 1525
    // becomes 1500, while 1475 - 50 = 1425 is kept, as values are not snapped to a grid. From 20
    // below the floor the step comes first: 20 + 50 = 70, not 50 + 50.
    const struct
    {
        const char *name;
        int current, direction, step, lower, upper, expected;
    } cases[] = {
        {"hold delay at its floor, plus", 50, +1, 50, 50, 1500, 100},
        {"hold delay at its floor, minus", 50, -1, 50, 50, 1500, 50},
        {"hold delay at its ceiling, minus", 1500, -1, 50, 50, 1500, 1450},
        {"hold delay at its ceiling, plus", 1500, +1, 50, 50, 1500, 1500},
        {"hold delay off the grid, plus clamps", 1475, +1, 50, 50, 1500, 1500},
        {"hold delay off the grid, minus stays off it", 1475, -1, 50, 50, 1500, 1425},
        {"hold delay below the floor, plus", 20, +1, 50, 50, 1500, 70},
        {"warning at 1, minus", 1, -1, 1, 1, 60, 1},
        {"warning at 1, plus", 1, +1, 1, 1, 60, 2},
        {"warning at 60, plus", 60, +1, 1, 1, 60, 60},
        {"warning at 60, minus", 60, -1, 1, 1, 60, 59},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(steppedValue(c.current, c.direction, c.step, c.lower, c.upper), c.expected);
    }
}

TEST(SettingSteppers, ControllerValuesStepClampAndRead)
{
    const VeltranaControllerSettingsPolicy policy;
    // Rumble ends at 2.0 and the deadzone at 0.3, and a step beyond either end leaves the value
    // where it is.
    EXPECT_DOUBLE_EQ(policy.stepped(Kind::rumble, 2.0, +1), 2.0);
    EXPECT_DOUBLE_EQ(policy.stepped(Kind::rumble, 0.0, -1), 0.0);
    EXPECT_DOUBLE_EQ(policy.stepped(Kind::rumble, 0.03, -1), 0.0); // below the floor: the floor
    EXPECT_DOUBLE_EQ(policy.stepped(Kind::deadzone, 0.3, +1), 0.3);
    EXPECT_DOUBLE_EQ(policy.stepped(Kind::deadzone, 0.0, -1), 0.0);

    // Three presses lead from 1.00 to 1.15, so a rumble step is 0.05; the deadzone below goes from
    // 15% to 16%, a step of 0.01.
    double rumble = 1.0;
    for (int press = 0; press < 3; ++press)
        rumble = policy.stepped(Kind::rumble, rumble, +1);
    EXPECT_EQ(policy.valueText(Kind::rumble, rumble), QStringLiteral("1.15×"));
    EXPECT_EQ(policy.valueText(Kind::deadzone, policy.stepped(Kind::deadzone, 0.15, +1)), QStringLiteral("16%"));

    // Percentages are rounded to whole numbers, with a half going up: 0.125 is 12.5% and reads
    // 13%. Rumble always keeps two decimals here.
    const struct
    {
        Kind kind;
        double value;
        const char16_t *text;
    } texts[] = {
        {Kind::deadzone, 0.3, u"30%"}, {Kind::deadzone, 0.0, u"0%"},  {Kind::deadzone, 0.125, u"13%"},
        {Kind::rumble, 0.0, u"0.00×"}, {Kind::rumble, 1.0, u"1.00×"},
    };
    for (const auto &t : texts)
        EXPECT_EQ(policy.valueText(t.kind, t.value), QString::fromUtf16(t.text)) << t.value;

    // Only the style differs in this copy, so the inequality below shows that it takes part in
    // comparing policies.
    VeltranaControllerSettingsPolicy percentage = policy;
    percentage.rumbleValueStyle = VeltranaControllerSettingsPolicy::RumbleValueStyle::percentage;
    EXPECT_EQ(percentage.valueText(Kind::rumble, 1.0), QStringLiteral("100%"));
    EXPECT_NE(percentage, policy);
}

TEST(SettingSteppers, AccountValues)
{
    EXPECT_EQ(maxStreamQualityText({}), std::nullopt);
    // Widest first, then the highest frame rate; height takes no part.
    EXPECT_EQ(maxStreamQualityText({{1920, 1080, 120}, {3840, 2160, 60}, {3840, 1600, 120}}),
              QStringLiteral("3840x1600 @ 120fps"));
    // Width and frame rate tie here, and the entry listed first is the one shown.
    EXPECT_EQ(maxStreamQualityText({{3840, 2160, 60}, {3840, 1600, 60}}), QStringLiteral("3840x2160 @ 60fps"));

    // Hours appear from 60 minutes on: 65 is 1 * 60 + 5, so "1h 5m", while 59 stays in minutes. A
    // negative rest keeps its sign.
    const std::pair<int, const char *> remaining[] = {{59, "59m"}, {60, "1h 0m"}, {65, "1h 5m"}, {0, "0m"}, {-5, "-5m"}};
    for (const auto &[minutes, expected] : remaining)
        EXPECT_EQ(timeRemainingText(minutes), QString::fromLatin1(expected)) << minutes;
}

TEST(SettingSteppers, OnlyTheFreeTierLocksInGameSettings)
{
    // Sets nothing but the tier name, so the answers below can depend on that alone.
    const auto tier = [](const char *name) {
        SubscriptionInfo info;
        info.membershipTier = QString::fromLatin1(name);
        return std::optional<SubscriptionInfo>(info);
    };
    EXPECT_TRUE(locksInGameSettings(tier("FREE")));
    EXPECT_FALSE(locksInGameSettings(tier("Performance")));
    EXPECT_FALSE(locksInGameSettings(tier("FOUNDER"))); // neither paid nor free
    EXPECT_FALSE(locksInGameSettings(std::nullopt)); // nothing loaded yet
}

} // namespace
