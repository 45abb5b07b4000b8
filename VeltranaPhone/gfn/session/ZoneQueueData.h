#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

// The community queue service's two tables: the queue per zone, and what it knows of each
// server identifier.
namespace veltrana::zones {

struct QueueEntry
{
    qint64 queuePosition = 0;
    QString region;
    std::optional<double> etaMs;

    friend bool operator==(const QueueEntry &, const QueueEntry &) = default;
};

struct MappingEntry
{
    std::optional<QString> title;
    std::optional<bool> nuked;

    friend bool operator==(const MappingEntry &, const MappingEntry &) = default;
};

using QueueTable = std::map<QString, QueueEntry>;
using RegionMapping = std::map<QString, MappingEntry>;

// {"data": {zone: {"QueuePosition": n, "Region": text, "eta": ms?}}}; a missing required member
// or a wrong type anywhere throws JSONDecodeError for the whole reply.
[[nodiscard]] QueueTable decodeQueueTable(const QByteArray &body);
// {"data": {server: {"title": text?, "nuked": flag?}}}; throws as above.
[[nodiscard]] RegionMapping decodeRegionMapping(const QByteArray &body);

} // namespace veltrana::zones
