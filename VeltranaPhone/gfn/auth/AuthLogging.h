#pragma once

#include <QDateTime>
#include <QString>

#include <exception>

namespace veltrana::authlog {

// A date as the sign-in's log lines show it: "2026-01-31 18:00:00 +0000".
[[nodiscard]] QString dateText(const QDateTime &date);
[[nodiscard]] QString dateText(const std::optional<QDateTime> &date);
// The error's text marked private: its message may name the account.
[[nodiscard]] QString privateError(const std::exception_ptr &error);
// The error's own text, for the sign-in screen.
[[nodiscard]] QString errorText(const std::exception_ptr &error);

} // namespace veltrana::authlog
