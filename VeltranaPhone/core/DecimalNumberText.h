#pragma once

#include <optional>
#include <string_view>

namespace veltrana {

// A number as services write it ("120", "1.5", "-2e3"), read the same whatever the user's
// locale: std::strtod takes its decimal separator from LC_NUMERIC, which the application sets from
// the environment, so under a German locale it would stop at the point of "1.5". The whole text
// must be the number (a leading "+" allowed): no white space, nothing after it. Out of range: none.
[[nodiscard]] std::optional<double> parseDecimalNumber(std::string_view text);

} // namespace veltrana
