#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace veltrana {

// The longest session of a membership tier, in seconds; nullopt when the tier is absent or its
// text names no tier we know.
[[nodiscard]] std::optional<qint64> sessionLengthLimit(const std::optional<QString> &membershipTier);

// When the running session will be ended by the service.
struct GFNSessionCountdown
{
    QDateTime endsAt;

    // What is left as "MM:SS", minutes not split into hours ("480:00"), rounded up to the
    // second and never below "00:00".
    [[nodiscard]] QString remainingText(const QDateTime &now) const;

    friend bool operator==(const GFNSessionCountdown &a, const GFNSessionCountdown &b)
    {
        return a.endsAt == b.endsAt;
    }
};

} // namespace veltrana
