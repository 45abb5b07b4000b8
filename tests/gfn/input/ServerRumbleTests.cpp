#include "HexBytes.h"

#include "VeltranaPhone/gfn/input/ControllerHaptics.h"
#include "VeltranaPhone/gfn/input/ServerRumble.h"
#include "VeltranaPhone/platform/gamepad/FakeGameController.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::hexBytes;

TEST(ServerRumbleMessage, ReadsEveryFormAndRefusesTheRest)
{
    const struct
    {
        const char *payload;
        std::optional<ServerRumble> expected;
    } rows[] = {
        {"0B 01 01 00 06 00 00 00 FF FF 00 80", ServerRumble{0, 65535, 32768}},
        {"01 00 06 00 01 00 00 10 00 00", ServerRumble{1, 4096, 0}},
        {"22 11 00 00 00 07 00 00 05 00 00 00 40 C0", ServerRumble{1, 16384, 49152}},
        {"22 0B 01 00 00 01 00 08 00 03 00 34 12 78 56", ServerRumble{3, 0x1234, 0x5678}},
        {"01 00 06 00 FF FF 01 00 02 00", ServerRumble{65535, 1, 2}}, // any 16-bit slot
        {"01 00 05 00 01 00 00 10 00 00", std::nullopt}, // length field below 6
        {"02 00 06 00 01 00 00 10 00 00", std::nullopt}, // record tag not 1
        {"01 00 06 00 01 00 00 10 00", std::nullopt},    // record cut short
        {"21 00 06 00 01 00 00 10 00 00", std::nullopt},
        {"23 01 00 06 00 01 00 00 10 00 00", std::nullopt},
        {"FF 01 00 06 00 01 00 00 10 00 00", std::nullopt},
        {"20", std::nullopt},
        {"01", std::nullopt},
        {"", std::nullopt},
        {"22 11 00 00", std::nullopt},                              // too short for the kind
        {"22 12 00 00 00 07 00 00 05 00 00 00 40 C0", std::nullopt}, // unknown kind
        {"22 11 00 00 00 0A 00 00 05 00 00 00 40 C0", std::nullopt}, // Sony slot out of 6...9
        {"22 11 00 00 00 07 00 00 04 00 00 00 40 C0", std::nullopt}, // not 5
        {"22 11 00 00 00 07 00 00 05 02 00 00 40 C0", std::nullopt}, // not 0 or 1
        {"22 11 00 00 00 07 00 00 05 00 00 00 40", std::nullopt},    // Sony record cut short
    };
    for (const auto &row : rows)
        EXPECT_EQ(parseServerRumbleMessage(hexBytes(row.payload)), row.expected) << row.payload;
}

TEST(ControllerHaptics, IntensityFollowsTheSquareRootOfTheMagnitude)
{
    const struct
    {
        std::uint16_t magnitude;
        float scale;
        float intensity;
    } rows[] = {
        {65535, 1.0f, 1.0f}, {16384, 1.0f, 0.5f}, {32768, 2.0f, 1.0f}, {0, 2.0f, 0.0f}, {16384, 0.5f, 0.25f},
    };
    for (const auto &row : rows)
        EXPECT_NEAR(ControllerHaptics::intensityFor(row.magnitude, row.scale), row.intensity, 1e-4)
            << row.magnitude << " x " << row.scale;
}

TEST(ControllerHaptics, DrivesBothMotorsOnlyOnChange)
{
    auto pad = std::make_shared<FakeGameController>();
    auto haptics = ControllerHaptics::make(pad);
    ASSERT_TRUE(haptics);
    using Call = std::pair<std::uint16_t, std::uint16_t>;

    haptics->setMotors(0, 0); // no player yet and nothing to play
    EXPECT_TRUE(pad->rumbleCalls().empty());
    haptics->setMotors(65535, 16384);
    haptics->setMotors(65535, 16384); // the same magnitudes cost nothing
    haptics->setMotors(0, 16384);     // back to 0: intensity 0, the motor keeps "playing"
    haptics->setIntensityScale(2.0f); // applies from the next change
    haptics->setMotors(0, 16384);
    haptics->setMotors(0, 8192);
    EXPECT_EQ(pad->rumbleCalls(), (std::vector<Call>{{65535, 32768}, {0, 32768}, {0, 46341}}));

    haptics->stopMotors();
    haptics->setMotors(0, 8192); // forgotten by the stop, so it plays again
    haptics->stop();
    haptics->setMotors(65535, 65535); // torn down: silent for good
    EXPECT_EQ(pad->rumbleCalls(), (std::vector<Call>{{65535, 32768}, {0, 32768}, {0, 46341}, {0, 0},
                                                     {0, 46341}, {0, 0}}));
}

TEST(ControllerHaptics, NoneForAControllerWithoutMotors)
{
    auto pad = std::make_shared<FakeGameController>();
    pad->rumble = false;
    EXPECT_EQ(ControllerHaptics::make(pad), nullptr);
}

} // namespace
} // namespace veltrana
