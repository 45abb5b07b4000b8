/*
 * Looks up a statistic by name and gives a pointer into the map, or null when it is absent or
 * holds the other type.
 */
#include "VeltranaPhone/rtc/StatsReport.h"

namespace veltrana::rtc {

const double *RtcStats::number(const std::string &name) const
{
    auto it = values.find(name);
    return it == values.end() ? nullptr : std::get_if<double>(&it->second);
}

const std::string *RtcStats::text(const std::string &name) const
{
    auto it = values.find(name);
    return it == values.end() ? nullptr : std::get_if<std::string>(&it->second);
}

} // namespace veltrana::rtc
