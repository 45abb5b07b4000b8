#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace veltrana::rtc {

// Values use the standard statistics names ("inbound-rtp", "packetsLost"); Booleans arrive as
// numbers, as the parsers expect.
using StatsValue = std::variant<double, std::string>;

struct RtcStats
{
    std::string id;
    std::string type;
    std::int64_t timestampUs = 0;
    std::map<std::string, StatsValue> values;

    [[nodiscard]] const double *number(const std::string &name) const;
    [[nodiscard]] const std::string *text(const std::string &name) const;
};

using StatsReport = std::map<std::string, RtcStats>;

} // namespace veltrana::rtc
