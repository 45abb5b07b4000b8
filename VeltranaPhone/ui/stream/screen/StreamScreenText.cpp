/*
 * Turns service errors, session-time warnings and remaining minutes into the text the stream
 * screen shows. The functions keep no state; known cases get fixed or localised wording, and an
 * unknown failure message passes through unchanged.
 */
#include "VeltranaPhone/ui/stream/screen/StreamScreenText.h"

#include "VeltranaPhone/localization/Localization.h"

namespace veltrana {

namespace {

// The session service's text for a stop that did not finish in time.
const QString stillStoppingText = QStringLiteral("Previous session is still stopping. Please try again.");

// Takes the text between the marker and the next quote, so "statusDescription":"Try later" gives
// Try later. The marker must match exactly, without a space after the colon. A missing closing
// quote or a blank value gives nullopt, and the caller falls back to the whole message.
std::optional<QString> statusDescriptionOf(const QString &message)
{
    static const QString marker = QStringLiteral("\"statusDescription\":\"");
    const qsizetype start = message.indexOf(marker);
    if (start < 0)
        return std::nullopt;
    const qsizetype from = start + marker.size();
    const qsizetype end = message.indexOf(QLatin1Char('"'), from);
    if (end < 0)
        return std::nullopt;
    const QString text = message.mid(from, end - from).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

QString streamFailureText(const QString &message, const QString &gameTitle)
{
    // The checks run from specific to general: a message with both SESSION_LIMIT_EXCEEDED and a
    // statusDescription gets the localised text, not the service's own.
    const QString upper = message.toUpper();
    if (upper.contains(QLatin1String("ENTITLEMENT")) || message.contains(QLatin1String("3237093650")))
        return localizedString(QStringLiteral("not_in_library")).replace(QLatin1String("%@"), gameTitle);
    if (upper.contains(QLatin1String("SESSION_LIMIT_EXCEEDED")) || message == stillStoppingText)
        return localizedString(QStringLiteral("previous_session_still_active"));
    if (const auto description = statusDescriptionOf(message))
        return *description;
    return message;
}

TimeWarningContent timeWarningContent(const StreamTimeWarning &warning)
{
    TimeWarningContent content;
    switch (warning.code) {
    case 2:
        content = {localizedString(QStringLiteral("five_minutes_remaining")), QStringLiteral("alarm"),
                   QStringLiteral("orange")};
        break;
    case 3:
        content = {localizedString(QStringLiteral("session_ending_soon")), QStringLiteral("alarm_off"),
                   QStringLiteral("red")};
        break;
    default:
        content = {localizedString(QStringLiteral("session_limit_approaching")), QStringLiteral("schedule"),
                   QStringLiteral("yellow")};
        break;
    }
    // With 90 seconds left the banner text ends in " (90s left)"; without a value it stays as
    // chosen above.
    if (warning.secondsLeft)
        content.text += QStringLiteral(" (%1s left)").arg(*warning.secondsLeft);
    return content;
}

QString remainingTimeText(qint64 minutes)
{
    // 60 minutes gives "1h 0m remaining", 59 gives "59m remaining".
    if (minutes >= 60)
        return QStringLiteral("%1h %2m remaining").arg(minutes / 60).arg(minutes % 60);
    return QStringLiteral("%1m remaining").arg(minutes);
}

} // namespace veltrana
