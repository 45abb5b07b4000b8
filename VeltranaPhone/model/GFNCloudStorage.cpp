/*
 * Answers whether cloud storage is usable, how many bytes a game may take and which server region
 * it belongs to, and converts the record to and from JSON. The kind decides how the optional
 * figures and names are read, and missing data gives an absent answer instead of a guess.
 */
#include "VeltranaPhone/model/GFNCloudStorage.h"

#include "VeltranaPhone/model/RecordJson.h"

namespace veltrana {

namespace {

// 2^33 GB is 2^63 bytes, one past the largest count a signed 64-bit integer holds.
constexpr qint64 firstUncountableGigabytes = qint64(1) << 33;

// Checks only the upper limit; callers rule out negatives. The largest accepted value, 2^33 - 1,
// gives 2^63 - 2^30 bytes, which still fits.
std::optional<qint64> gigabytesToBytes(qint64 gigabytes)
{
    if (gigabytes >= firstUncountableGigabytes)
        return std::nullopt;
    return gigabytes * GFNCloudStorage::bytesPerGigabyte;
}

} // namespace

// A missing status counts as ready; a present one must be exactly "OK", case included.
bool GFNCloudStorage::isAvailable() const
{
    return kind != Kind::unknown && (!status || *status == u"OK");
}

std::optional<qint64> GFNCloudStorage::availableBytes() const
{
    switch (kind) {
    case Kind::persistent: {
        if (!totalGB || !usedGB || *totalGB < 0 || *usedGB < 0)
            return std::nullopt;
        // Both figures are known to be non-negative here, so the subtraction cannot overflow.
        // Usage above the total, such as 120 of 100, gives 0 bytes, not an absent value.
        const qint64 freeGB = *totalGB - *usedGB;
        return freeGB <= 0 ? qint64(0) : gigabytesToBytes(freeGB);
    }
    case Kind::singleSession:
        // Each session starts empty: what earlier sessions used does not count.
        if (!totalGB || *totalGB < 0)
            return std::nullopt;
        return gigabytesToBytes(*totalGB);
    case Kind::unknown:
        break;
    }
    return std::nullopt;
}

std::optional<GFNRegion> GFNCloudStorage::matchingRegion(const QList<GFNRegion> &regions) const
{
    if (kind != Kind::persistent || !regionName)
        return std::nullopt;
    // Only the storage's own name is trimmed; region names are compared as they are, and the first
    // match wins.
    const QString name = regionName->trimmed();
    if (name.isEmpty())
        return std::nullopt;
    for (const GFNRegion &region : regions) {
        if (region.name.compare(name, Qt::CaseInsensitive) == 0)
            return region;
    }
    return std::nullopt;
}

QJsonObject GFNCloudStorage::toJson() const
{
    QJsonObject o{{QStringLiteral("kind"), rawValue(kind)}};
    json::insertIfPresent(o, QStringLiteral("status"), status);
    json::insertIfPresent(o, QStringLiteral("totalGB"), totalGB);
    json::insertIfPresent(o, QStringLiteral("usedGB"), usedGB);
    json::insertIfPresent(o, QStringLiteral("regionCode"), regionCode);
    json::insertIfPresent(o, QStringLiteral("regionName"), regionName);
    return o;
}

GFNCloudStorage GFNCloudStorage::fromJson(const QJsonObject &o, const QString &path)
{
    GFNCloudStorage storage;
    // The kind is the one required member; the others may be absent.
    storage.kind = json::requireEnum<Kind>(o, u"kind", path);
    storage.status = json::optionalString(o, u"status", path);
    storage.totalGB = json::optionalInt64(o, u"totalGB", path);
    storage.usedGB = json::optionalInt64(o, u"usedGB", path);
    storage.regionCode = json::optionalString(o, u"regionCode", path);
    storage.regionName = json::optionalString(o, u"regionName", path);
    return storage;
}

} // namespace veltrana
