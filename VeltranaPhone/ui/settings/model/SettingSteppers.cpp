/*
 * Works out the next value of a stepped setting and the texts shown for settings and account rows,
 * and decides from the subscription whether one switch is locked. Each function depends only on
 * its arguments and, for the policy's methods, on the policy's own ranges and style, so nothing is
 * kept between calls and no call order matters.
 */
#include "VeltranaPhone/ui/settings/model/SettingSteppers.h"

#include <cmath>

namespace veltrana {

int steppedValue(int current, int direction, int step, int lower, int upper)
{
    // With a step of 50 and an upper bound of 1500, a plus press on 1480 gives 1530, held to 1500;
    // the next minus press gives 1450, which is back on the grid.
    int next = current + direction * step;
    if (next < lower)
        next = lower;
    if (next > upper)
        next = upper;
    return next;
}

double VeltranaControllerSettingsPolicy::stepped(ValueKind kind, double current, int direction) const
{
    const bool deadzone = kind == ValueKind::deadzone;
    const double lower = deadzone ? deadzoneLower : rumbleLower;
    const double upper = deadzone ? deadzoneUpper : rumbleUpper;
    const double step = deadzone ? deadzoneStep : rumbleStep;
    double next = current + direction * step;
    if (next <= lower)
        next = lower;
    if (next > upper)
        next = upper;
    return next;
}

QString VeltranaControllerSettingsPolicy::valueText(ValueKind kind, double value) const
{
    if (kind == ValueKind::rumble && rumbleValueStyle == RumbleValueStyle::multiplier)
        return QString::asprintf("%.2f", value) + QChar(0x00D7);
    // std::round rounds halves away from zero.
    return QString::number(static_cast<long long>(std::round(value * 100))) + u'%';
}

std::optional<QString> maxStreamQualityText(const QList<EntitledResolution> &resolutions)
{
    if (resolutions.isEmpty())
        return std::nullopt;
    // Equal widths are decided by frame rate alone, as height is not compared: 3840x1600 at 120
    // replaces 3840x2160 at 60.
    EntitledResolution best = resolutions.first();
    for (const EntitledResolution &entry : resolutions) {
        if (entry.widthInPixels > best.widthInPixels
            || (entry.widthInPixels == best.widthInPixels && entry.framesPerSecond > best.framesPerSecond))
            best = entry;
    }
    return QStringLiteral("%1x%2 @ %3fps").arg(best.widthInPixels).arg(best.heightInPixels).arg(best.framesPerSecond);
}

QString timeRemainingText(int minutes)
{
    // Exactly 60 already takes the hour form and gives "1h 0m", as zero minutes are still printed.
    if (minutes < 60)
        return QString::number(minutes) + u'm';
    return QStringLiteral("%1h %2m").arg(minutes / 60).arg(minutes % 60);
}

bool locksInGameSettings(const std::optional<SubscriptionInfo> &subscription)
{
    return subscription && subscription->membershipKind() == false;
}

} // namespace veltrana
