#pragma once

#include "VeltranaPhone/gfn/session/GFNZone.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <map>
#include <optional>

// The latency cache's records, their stored form, and the rules that turn them into the ping a
// zone shows and the zone the picker recommends.
namespace veltrana::zones {

struct LatencyRecord
{
    std::optional<double> headPingMs;
    std::optional<QDateTime> headMeasuredAt;
    // Observed in a stream; nothing here writes them, but stored values are kept and used.
    std::optional<double> sessionRttMs;
    std::optional<QDateTime> sessionMeasuredAt;

    friend bool operator==(const LatencyRecord &, const LatencyRecord &) = default;
};

using LatencyCache = std::map<QString, LatencyRecord>;

inline const QString latencyCacheKey = QStringLiteral("gfn.zoneLatencyCache");
inline constexpr qint64 headMeasurementMaxAgeSeconds = 21600; // 6 hours
inline constexpr qint64 sessionMeasurementMaxAgeSeconds = 604800; // 7 days

// The zone URL without "/" at either end, lower-cased: "https://NP-AMS-08.x.net/" and
// "https://np-ams-08.x.net" share one record.
[[nodiscard]] QString latencyCacheKeyOf(const QString &zoneUrl);

// One JSON object of records; dates as seconds since 2001. Nothing when a value cannot be
// written (an invalid date, a non-finite figure).
[[nodiscard]] std::optional<QByteArray> encodeLatencyCache(const LatencyCache &cache);
// Nothing for bytes that are not the stored form.
[[nodiscard]] std::optional<LatencyCache> decodeLatencyCache(const QByteArray &bytes);

// A session round-trip time of at most 7 days wins; else a HEAD figure of at most 6 hours.
[[nodiscard]] std::optional<double> effectivePing(const std::optional<LatencyRecord> &record,
                                                  const QDateTime &now);
// Whether a zone still lacks a HEAD measurement of at most 6 hours.
[[nodiscard]] bool isMeasuring(const std::optional<LatencyRecord> &record, const QDateTime &now);

// Nearest integer, halves away from zero.
[[nodiscard]] qint64 roundedMilliseconds(double milliseconds);

// The zone the picker marks as best: by ping alone with `latencyOnly`, else by
// ping × 0.4 + queue × 0.6 among measured zones, or by queue when none is measured. Ties go to
// the smaller identifier whatever the list order.
[[nodiscard]] std::optional<GFNZone> bestZone(const QList<GFNZone> &zones, bool latencyOnly);

} // namespace veltrana::zones
