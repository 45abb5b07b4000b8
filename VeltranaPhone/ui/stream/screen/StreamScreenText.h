#pragma once

#include "VeltranaPhone/model/StreamTimeWarning.h"

#include <QString>

namespace veltrana {

// What the failed panel shows for a failure message: raw service errors are shortened to what a
// player can act on; texts that are already localised pass unchanged.
[[nodiscard]] QString streamFailureText(const QString &message, const QString &gameTitle);

// The session-time warning banner.
struct TimeWarningContent
{
    QString text;
    QString icon; // a ligature of the app's icon font
    QString colour; // a QML colour name
};
[[nodiscard]] TimeWarningContent timeWarningContent(const StreamTimeWarning &warning);

// "2h 5m remaining", "7m remaining".
[[nodiscard]] QString remainingTimeText(qint64 minutes);

} // namespace veltrana
