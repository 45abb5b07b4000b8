/*
 * Reads single values out of a statistics object's variant map and finds objects in a report by
 * type. The optional readers do the lookup, and the plain ones wrap them with a default, so a
 * missing value and one of the wrong type are handled alike.
 */
#include "VeltranaPhone/gfn/stream/StatsReportParsingValues.h"

#include <cmath>
#include <limits>
#include <variant>

namespace veltrana::statsvalues {

// Read straight from the value map: the stream library stays independent of the layer's code.
std::optional<double> optionalNumber(const rtc::RtcStats &stats, const std::string &name)
{
    auto it = stats.values.find(name);
    if (it == stats.values.end())
        return std::nullopt;
    if (const auto *value = std::get_if<double>(&it->second))
        return *value;
    return std::nullopt;
}

std::int64_t wholeNumber(double value)
{
    // NaN fails both range comparisons below and would reach the cast, so it has to be caught
    // first.
    if (std::isnan(value))
        return 0;
    // 2^63 is a double; the largest int64 is not.
    constexpr double limit = 9'223'372'036'854'775'808.0;
    // 2^63 itself no longer fits, hence >= and not >.
    if (value >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -limit)
        return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(value);
}

double number(const rtc::RtcStats &stats, const std::string &name)
{
    return optionalNumber(stats, name).value_or(0.0);
}

std::optional<QString> optionalText(const rtc::RtcStats &stats, const std::string &name)
{
    auto it = stats.values.find(name);
    if (it == stats.values.end())
        return std::nullopt;
    if (const auto *value = std::get_if<std::string>(&it->second))
        return QString::fromStdString(*value);
    return std::nullopt;
}

QString text(const rtc::RtcStats &stats, const std::string &name)
{
    return optionalText(stats, name).value_or(QString());
}

std::optional<bool> boolean(const rtc::RtcStats &stats, const std::string &name)
{
    // Any number other than 0 is true; a missing one stays unset, so callers can tell it from
    // false.
    if (auto value = optionalNumber(stats, name))
        return *value != 0.0;
    return std::nullopt;
}

namespace {
// One body for both overloads: the return type follows the constness of the report passed in.
template <typename Report>
auto findFirst(Report &report, const std::string &type, const char *kind) -> decltype(&report.begin()->second)
{
    for (auto &[id, stats] : report) {
        if (stats.type != type)
            continue;
        // An object without a "kind" text does not match when a kind is asked for, since an empty
        // optional differs from any text.
        if (kind && optionalText(stats, "kind") != QString::fromLatin1(kind))
            continue;
        return &stats;
    }
    return nullptr;
}
} // namespace

const rtc::RtcStats *firstOfType(const rtc::StatsReport &report, const std::string &type, const char *kind)
{
    return findFirst(report, type, kind);
}

rtc::RtcStats *firstOfType(rtc::StatsReport &report, const std::string &type, const char *kind)
{
    return findFirst(report, type, kind);
}

} // namespace veltrana::statsvalues
