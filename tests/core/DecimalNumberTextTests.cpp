#include "VeltranaPhone/core/DecimalNumberText.h"

#include "tests/support/CommaDecimalLocale.h"

#include <gtest/gtest.h>

#include <optional>

namespace veltrana {
namespace {

// Service numbers read the same under the C locale and under one that writes a comma before the
// decimals (where std::strtod stops at the point of "1.5" and takes "1,5" whole).
TEST(DecimalNumberText, ReadsServiceNumbersWhateverTheLocale)
{
    const struct
    {
        const char *text;
        std::optional<double> value;
    } cases[] = {
        {"120", 120.0}, {"1.5", 1.5}, {"+2", 2.0}, {"-2e3", -2000.0}, {"0.25", 0.25},
        {"", std::nullopt}, {"+", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1,5", std::nullopt},
        {"+-1", std::nullopt}, {"soon", std::nullopt}, {"1e999", std::nullopt},
    };
    for (const bool commaDecimals : {false, true}) {
        std::optional<testing::CommaDecimalLocale> locale;
        if (commaDecimals) {
            locale.emplace();
            ASSERT_TRUE(locale->isActive()) << "no German locale could be built (localedef and the locale sources)";
        }
        for (const auto &c : cases)
            EXPECT_EQ(parseDecimalNumber(c.text), c.value) << '"' << c.text << '"' << (commaDecimals ? " (de_DE)" : "");
    }
}

} // namespace
} // namespace veltrana
