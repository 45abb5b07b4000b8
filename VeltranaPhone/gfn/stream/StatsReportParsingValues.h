#pragma once

#include "VeltranaPhone/rtc/StatsReport.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace veltrana::statsvalues {

// The three ways a statistics value is read: a number (0 when missing or not a number), an
// optional number, a text (empty when missing or not a text), and a Boolean sent as a number.
[[nodiscard]] std::optional<double> optionalNumber(const rtc::RtcStats &stats, const std::string &name);
[[nodiscard]] double number(const rtc::RtcStats &stats, const std::string &name);
[[nodiscard]] std::optional<QString> optionalText(const rtc::RtcStats &stats, const std::string &name);
[[nodiscard]] QString text(const rtc::RtcStats &stats, const std::string &name);
[[nodiscard]] std::optional<bool> boolean(const rtc::RtcStats &stats, const std::string &name);

// A figure as a whole number, as the statistics show counts and rates: truncated, NaN as 0, and
// one past what 64 bits hold as the nearest that they do (the conversion alone is undefined).
[[nodiscard]] std::int64_t wholeNumber(double value);

// The first object of `type` (with "kind" equal to `kind` when given), in the report's order.
[[nodiscard]] const rtc::RtcStats *firstOfType(const rtc::StatsReport &report, const std::string &type,
                                               const char *kind = nullptr);
[[nodiscard]] rtc::RtcStats *firstOfType(rtc::StatsReport &report, const std::string &type,
                                         const char *kind = nullptr);

} // namespace veltrana::statsvalues
