/*
 * Checks, on plain values, a yes or no answer drawn from an optional list of controller type names
 * and a 32-bit mask parsed from optional line-based text, where absent input gives false or 0.
 */
#include "VeltranaPhone/gfn/input/SonyPadConditions.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

TEST(SonyPadConditions, ControllerTypesNeedAnExactMatch)
{
    EXPECT_FALSE(supportsDualShockController(std::nullopt));
    EXPECT_FALSE(supportsDualShockController(QStringList{}));
    // Case counts and so does the whole name: DUALSHOCK4 is only a part of the accepted
    // DUALSHOCK4_GAMEPAD.
    EXPECT_FALSE(supportsDualShockController(QStringList{"gamepad", "DUALSHOCK4"}));
    EXPECT_TRUE(supportsDualShockController(QStringList{"KEYBOARD", "GAMEPAD"}));
    EXPECT_TRUE(supportsDualShockController(QStringList{"DUALSHOCK4_GAMEPAD"}));
}

TEST(SonyPadConditions, HIDDeviceMaskComesFromTheFirstMatchingLine)
{
    // A mask of 0 also stands for "no usable value": 4294967295 still fits 32 bits, while one more
    // gives 0 rather than wrapping.
    const struct
    {
        std::optional<QString> description;
        std::uint32_t mask;
    } rows[] = {
        {std::nullopt, 0},
        {QString(), 0},
        {"v=0\r\na=ri.hidDeviceMask:  0X1F  \r\na=ri.hidDeviceMask:4\r\n", 31},
        {"v=0\n\na=x-nv-ri.hidDeviceMask:+12\n", 12},
        {"v=0\ra=ri.hidDeviceMask:0x4\r", 4},
        {"a=ri.hidDeviceMask:abc\na=ri.hidDeviceMask:4", 0}, // the first one counts, even when bad
        {"a=ri.hidDeviceMask:4294967295", 4294967295u},
        {"a=ri.hidDeviceMask:4294967296", 0},
        {"a=ri.hidDeviceMask:", 0},
        {"a=ri.hidDeviceMask:-4", 0},
        {"a=ri.hidDeviceMask:0x", 0},
        {"a=ri.hidDeviceMask:1 2", 0},
        {" a=ri.hidDeviceMask:4", 0},
        {"a=something:4", 0},
    };
    for (const auto &row : rows)
        EXPECT_EQ(parseServerHIDDeviceMask(row.description), row.mask) << row.description.value_or("<none>").toStdString();
}

} // namespace
} // namespace veltrana
