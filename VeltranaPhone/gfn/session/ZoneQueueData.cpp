/*
 * Turns the queue service's two JSON replies into ordered maps keyed by the member names of the
 * reply's data object. Both public decoders hand the shared table walker a small reader for one
 * entry, and the walker passes the member path along so that an error names the exact place. The
 * first bad entry throws out of the walk, so no partial table is returned.
 */
#include "VeltranaPhone/gfn/session/ZoneQueueData.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"

namespace veltrana::zones {
namespace {

template <typename Entry, typename Read>
std::map<QString, Entry> decodeDataTable(const QByteArray &body, const QString &what, Read read)
{
    const QJsonObject data = json::requireObject(json::parseObject(body, what), u"data", what);
    const QString dataPath = json::memberPath(what, u"data");
    std::map<QString, Entry> table;
    for (auto it = data.begin(); it != data.end(); ++it) {
        const QString path = json::memberPath(dataPath, it.key());
        if (!it.value().isObject())
            throw JSONDecodeError(path, QStringLiteral("expected an object"));
        // Keys of a QJsonObject are unique, so emplace cannot meet an existing key and drop an
        // entry.
        table.emplace(it.key(), read(it.value().toObject(), path));
    }
    return table;
}

} // namespace

QueueTable decodeQueueTable(const QByteArray &body)
{
    return decodeDataTable<QueueEntry>(body, QStringLiteral("queue"), [](const QJsonObject &entry, const QString &path) {
        return QueueEntry{json::requireInt64(entry, u"QueuePosition", path),
                          json::requireString(entry, u"Region", path),
                          json::optionalDouble(entry, u"eta", path)};
    });
}

RegionMapping decodeRegionMapping(const QByteArray &body)
{
    return decodeDataTable<MappingEntry>(body, QStringLiteral("mapping"), [](const QJsonObject &entry, const QString &path) {
        return MappingEntry{json::optionalString(entry, u"title", path), json::optionalBool(entry, u"nuked", path)};
    });
}

} // namespace veltrana::zones
