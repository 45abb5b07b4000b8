#pragma once

#include <QString>

#include <optional>

namespace veltrana::zones {

struct ZoneLocation
{
    QString countryCode;
    QString city;

    friend bool operator==(const ZoneLocation &, const ZoneLocation &) = default;
};

struct ZoneRegionDisplay
{
    QString name;
    QString flag; // two regional-indicator symbols
};

// Country and place of a zone: the site table for its site code (the second hyphen-separated
// field of the identifier), else the mapping's non-blank title, else the site code itself, with
// the upper-cased region code as the country in both fallbacks.
[[nodiscard]] ZoneLocation zoneLocation(const QString &zoneId, const QString &regionCode,
                                        const std::optional<QString> &mappingTitle);

// Display name and flag of a queue-service region code ("US", "EU", "THAI", ...).
[[nodiscard]] std::optional<ZoneRegionDisplay> zoneRegionTable(const QString &regionCode);

// A zone identifier becomes a host name, so it must be one plain DNS label (letters, digits and
// hyphens, at most 63): anything else could point the zone URL, and the probe, somewhere else.
[[nodiscard]] bool isPlainHostLabel(const QString &identifier);

} // namespace veltrana::zones
