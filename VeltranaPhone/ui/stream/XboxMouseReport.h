#pragma once

#include <cstdint>

namespace veltrana::xbox {

// One mouse report for the Xbox input runtime: a relative move or a button change.
struct XboxMouseReport
{
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t wheelX = 0;
    std::int32_t wheelY = 0;
    std::uint8_t buttons = 0;
    bool isRelative = false;

    bool operator==(const XboxMouseReport &) const = default;
};

} // namespace veltrana::xbox
