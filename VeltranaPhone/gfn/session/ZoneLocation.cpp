/*
 * Turns zone identifiers and region codes into what the picker can show, and checks whether an
 * identifier can serve as a host label. zoneLocation prefers its built-in site table, then the
 * title from the region mapping, then the bare site code. zoneRegionTable is a separate lookup for
 * region names and flags. The tables and the pattern are function-local statics, built on first
 * use and shared by later calls.
 */
#include "VeltranaPhone/gfn/session/ZoneLocation.h"

#include <QHash>
#include <QRegularExpression>

namespace veltrana::zones {
namespace {

// Keys are matched exactly, including case. The reference stays valid for the rest of the program,
// so iterators from separate calls belong to the same table and can be compared.
const QHash<QString, ZoneLocation> &zoneSiteTable()
{
    static const QHash<QString, ZoneLocation> table{
        {QStringLiteral("AMS"), {QStringLiteral("NL"), QStringLiteral("Amsterdam")}},
        {QStringLiteral("ASH"), {QStringLiteral("US"), QStringLiteral("Ashburn")}},
        {QStringLiteral("ATL"), {QStringLiteral("US"), QStringLiteral("Atlanta")}},
        {QStringLiteral("BOM"), {QStringLiteral("IN"), QStringLiteral("Mumbai")}},
        {QStringLiteral("CHI"), {QStringLiteral("US"), QStringLiteral("Chicago")}},
        {QStringLiteral("DAL"), {QStringLiteral("US"), QStringLiteral("Dallas")}},
        {QStringLiteral("FRK"), {QStringLiteral("DE"), QStringLiteral("Frankfurt")}},
        {QStringLiteral("LAX"), {QStringLiteral("US"), QStringLiteral("Los Angeles")}},
        {QStringLiteral("LON"), {QStringLiteral("GB"), QStringLiteral("London")}},
        {QStringLiteral("MIA"), {QStringLiteral("US"), QStringLiteral("Miami")}},
        {QStringLiteral("MON"), {QStringLiteral("CA"), QStringLiteral("Montreal")}},
        {QStringLiteral("NWK"), {QStringLiteral("US"), QStringLiteral("Newark")}},
        {QStringLiteral("PAR"), {QStringLiteral("FR"), QStringLiteral("Paris")}},
        {QStringLiteral("PDX"), {QStringLiteral("US"), QStringLiteral("Portland")}},
        {QStringLiteral("PHX"), {QStringLiteral("US"), QStringLiteral("Phoenix")}},
        // The service names its San Jose site "SJC6"; a bare "SJC" is not this site.
        {QStringLiteral("SJC6"), {QStringLiteral("US"), QStringLiteral("San Jose")}},
        {QStringLiteral("SOF"), {QStringLiteral("BG"), QStringLiteral("Sofia")}},
        {QStringLiteral("STH"), {QStringLiteral("SE"), QStringLiteral("Stockholm")}},
        {QStringLiteral("TYO"), {QStringLiteral("JP"), QStringLiteral("Tokyo")}},
        {QStringLiteral("WAW"), {QStringLiteral("PL"), QStringLiteral("Warsaw")}},
        {QStringLiteral("YYZ"), {QStringLiteral("CA"), QStringLiteral("Toronto")}},
    };
    return table;
}

QString flag(char32_t first, char32_t second)
{
    // Both code points are regional indicators, which text renderers join into one flag: 0x1F1FA
    // and 0x1F1F8 stand for U and S. The array has no terminating zero, so its length must be
    // passed. Each code point lies above 0xFFFF and takes two QChars, making the string four long.
    const char32_t codePoints[] = {first, second};
    return QString::fromUcs4(codePoints, 2);
}

} // namespace

ZoneLocation zoneLocation(const QString &zoneId, const QString &regionCode,
                          const std::optional<QString> &mappingTitle)
{
    const QStringList parts = zoneId.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    // "NP-AMS-08" splits into "NP", "AMS" and "08", so the site is "AMS". An identifier with fewer
    // than two parts is used whole.
    const QString site = parts.size() >= 2 ? parts.at(1) : zoneId;
    // A known site brings its own country, whatever the region code says: "AMS" gives "NL" even
    // when the region is "EU".
    if (const auto known = zoneSiteTable().constFind(site); known != zoneSiteTable().cend())
        return *known;
    if (mappingTitle) {
        // A title of nothing but spaces counts as missing, so the city is not left blank.
        if (const QString title = mappingTitle->trimmed(); !title.isEmpty())
            return {regionCode.toUpper(), title};
    }
    // For "NP-XYZ-01" in region "eu" without a title, this gives "EU" and "XYZ".
    return {regionCode.toUpper(), site};
}

// The code must match a key exactly, so "us" finds nothing; callers need their own display for an
// unlisted region.
std::optional<ZoneRegionDisplay> zoneRegionTable(const QString &regionCode)
{
    static const QHash<QString, ZoneRegionDisplay> table{
        {QStringLiteral("US"), {QStringLiteral("North America"), flag(0x1F1FA, 0x1F1F8)}},
        {QStringLiteral("EU"), {QStringLiteral("Europe"), flag(0x1F1EA, 0x1F1FA)}},
        {QStringLiteral("JP"), {QStringLiteral("Japan"), flag(0x1F1EF, 0x1F1F5)}},
        {QStringLiteral("KR"), {QStringLiteral("South Korea"), flag(0x1F1F0, 0x1F1F7)}},
        {QStringLiteral("CA"), {QStringLiteral("Canada"), flag(0x1F1E8, 0x1F1E6)}},
        {QStringLiteral("THAI"), {QStringLiteral("Southeast Asia"), flag(0x1F1F9, 0x1F1ED)}},
        {QStringLiteral("MY"), {QStringLiteral("Malaysia"), flag(0x1F1F2, 0x1F1FE)}},
    };
    if (const auto found = table.constFind(regionCode); found != table.cend())
        return *found;
    return std::nullopt;
}

bool isPlainHostLabel(const QString &identifier)
{
    // Anchoring makes the pattern cover the entire identifier; otherwise "a.b/c" would pass on its
    // first letter. "NP-AMS-08" matches, while an empty text, a dot, a slash or a letter outside
    // ASCII does not. DNS limits a label to 63 characters.
    static const QRegularExpression label(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9-]{1,63}")));
    return label.match(identifier).hasMatch();
}

} // namespace veltrana::zones
