#pragma once

#include <QString>

#include <optional>

namespace veltrana {

// One streaming zone as the server-location picker lists it: the community queue service's
// figures joined with our own latency measurement.
struct GFNZone
{
    QString id; // "NP-AMS-08"
    QString region; // the queue service's region code, unchanged
    QString countryCode;
    QString city;
    qint64 queuePosition = 0;
    std::optional<double> etaMs;
    QString zoneUrl; // always ends in "/"
    std::optional<qint64> pingMs;
    // True unless a HEAD measurement of at most 6 hours backs the zone.
    bool isMeasuring = true;

    friend bool operator==(const GFNZone &, const GFNZone &) = default;
};

} // namespace veltrana
