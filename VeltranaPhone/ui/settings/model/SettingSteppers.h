#pragma once

#include "VeltranaPhone/model/SubscriptionInfo.h"

#include <QList>
#include <QString>

#include <optional>

namespace veltrana {

// A minus (-1) or plus (+1) press on a whole-number setting: one step from wherever the value
// is, then held to the bounds, so a value off the step's grid stays off it until it meets a bound.
[[nodiscard]] int steppedValue(int current, int direction, int step, int lower, int upper);

// The two stepped whole-number settings and their bounds.
inline constexpr int holdDelayStepMs = 50;
inline constexpr int holdDelayMinimumMs = 50;
inline constexpr int holdDelayMaximumMs = 1500;
inline constexpr int sessionEndWarningMinimum = 1;
inline constexpr int sessionEndWarningMaximum = 60;

// Ranges, steps and value style of the rumble strength and dead-zone rows.
struct VeltranaControllerSettingsPolicy
{
    enum class RumbleValueStyle { multiplier, percentage };
    enum class ValueKind { rumble, deadzone };

    double rumbleLower = 0.0;
    double rumbleUpper = 2.0;
    double rumbleStep = 0.05;
    RumbleValueStyle rumbleValueStyle = RumbleValueStyle::multiplier;
    double deadzoneLower = 0.0;
    double deadzoneUpper = 0.3;
    double deadzoneStep = 0.01;

    // One press; a value at or below the lower bound becomes it.
    [[nodiscard]] double stepped(ValueKind kind, double current, int direction) const;
    // "1.15×" for a multiplier, "16%" for a percentage (rounded, halves away from zero).
    [[nodiscard]] QString valueText(ValueKind kind, double value) const;

    bool operator==(const VeltranaControllerSettingsPolicy &) const = default;
};

// The account section's values: the widest entitled resolution (then the highest frame rate) as
// "3840x2160 @ 120fps", none for no entry; the remaining time as "59m" or "1h 5m".
[[nodiscard]] std::optional<QString> maxStreamQualityText(const QList<EntitledResolution> &resolutions);
[[nodiscard]] QString timeRemainingText(int minutes);
// Only a membership that says it is the free tier locks "Save In-Game Settings"; none loaded yet,
// or a tier that is neither free nor paid, leaves it usable.
[[nodiscard]] bool locksInGameSettings(const std::optional<SubscriptionInfo> &subscription);

} // namespace veltrana
