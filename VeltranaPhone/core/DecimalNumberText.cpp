#include "VeltranaPhone/core/DecimalNumberText.h"

#include <charconv>

namespace veltrana {

std::optional<double> parseDecimalNumber(std::string_view text)
{
    // from_chars knows no "+", which strtod accepted; a sign after it stays refused.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace veltrana
