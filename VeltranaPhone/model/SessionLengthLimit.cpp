#include "VeltranaPhone/model/SessionLengthLimit.h"

#include <array>
#include <string_view>
#include <utility>

namespace veltrana {

namespace {

// Tested in this order by containment, so a tier naming two words gets the first one's limit.
constexpr std::array<std::pair<std::u16string_view, qint64>, 5> tierLimits{{
    {u"ULTIMATE", 28800},
    {u"PERFORMANCE", 21600},
    {u"PRIORITY", 21600},
    {u"FOUNDER", 21600},
    {u"FREE", 3600},
}};

} // namespace

std::optional<qint64> sessionLengthLimit(const std::optional<QString> &membershipTier)
{
    if (!membershipTier)
        return std::nullopt;
    const QString tier = membershipTier->toUpper();
    for (const auto &[word, seconds] : tierLimits) {
        if (tier.contains(QStringView(word.data(), qsizetype(word.size()))))
            return seconds;
    }
    return std::nullopt;
}

QString GFNSessionCountdown::remainingText(const QDateTime &now) const
{
    const qint64 milliseconds = now.msecsTo(endsAt);
    // Round up: a countdown must not show 00:00 while time is left.
    const qint64 seconds = milliseconds <= 0 ? 0 : (milliseconds + 999) / 1000;
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace veltrana
