#pragma once

#include "VeltranaPhone/media/StreamStatistics.h"
#include "VeltranaPhone/model/StreamColorState.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace veltrana {

// One label and value line of the statistics overlay; a warning draws the value in orange.
struct StatsRow
{
    QString label;
    QString value;
    bool warning = false;

    bool operator==(const StatsRow &) const = default;
};

struct StatsSection
{
    QString title;
    QList<StatsRow> rows;

    bool operator==(const StatsSection &) const = default;
};

// The stream quality that was asked for, shown in the video section when a presenter knows it.
struct StatsQualityRequest
{
    QString resolution;

    bool operator==(const StatsQualityRequest &) const = default;
};

// How loud the ping card is coloured.
enum class PingLevel { neutral, elevated, high };

// Every text here is locale-free: a full stop for decimals and no grouping, so the figures read
// the same in every language and line up in the fixed-width digits of the overlay.
namespace statsformat {

inline const QString noValue = QStringLiteral("\u2013");

// A whole figure for the headline cards; "–" when there is nothing to show yet.
[[nodiscard]] QString headlineText(double value);
[[nodiscard]] PingLevel pingLevel(double rttMs);
// The text with its "%@" placeholder replaced by `argument`.
[[nodiscard]] QString withPlaceholder(const QString &text, const QString &argument);

[[nodiscard]] QString channelText(std::int64_t channels);
[[nodiscard]] QString videoFormatText(const StreamStats &stats, const StreamColorState &colorState);
[[nodiscard]] QString displayRateText(double hz);
[[nodiscard]] QString sessionDurationText(const std::optional<QDateTime> &startedAt, const QDateTime &now);

[[nodiscard]] StatsSection networkSection(const StreamStats &stats, const QString &serverLocation);
[[nodiscard]] StatsSection videoSection(const StreamStats &stats, const StreamColorState &colorState,
                                        const std::optional<StatsQualityRequest> &qualityRequest);
[[nodiscard]] StatsSection deviceSection(const StreamStats &stats);
[[nodiscard]] StatsSection audioSection(const AudioStats &audio);
[[nodiscard]] StatsSection sessionSection(const std::optional<QDateTime> &startedAt, const QDateTime &now);

// Network, video, device, audio and session, in the order the standard panel lists them.
[[nodiscard]] QList<StatsSection> coreSections(const StreamStats &stats, const AudioStats &audio,
                                               const StreamColorState &colorState,
                                               const std::optional<QDateTime> &startedAt,
                                               const QString &serverLocation,
                                               const std::optional<StatsQualityRequest> &qualityRequest,
                                               const QDateTime &now);

// Transport and input diagnostics; no panel shows it yet, it stands ready for a debug view.
[[nodiscard]] StatsSection debugSection(const StreamStats &stats, const StreamColorState &colorState,
                                        bool rtcEventLogActive);

} // namespace statsformat
} // namespace veltrana
