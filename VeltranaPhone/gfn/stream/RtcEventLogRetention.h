#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace veltrana {

// One entry of the event-log folder with the dates it could be read with.
struct RtcEventLogEntry
{
    QString path;
    std::optional<QDateTime> modified;
    std::optional<QDateTime> created;
};

// The entries to delete, in deletion order, so that only the `keep` newest remain. An entry is
// dated by its modification date, else its creation date; one with neither counts as the oldest.
// Equal dates keep the given order. A negative `keep` keeps nothing.
[[nodiscard]] QStringList rtcEventLogEntriesToRemove(std::vector<RtcEventLogEntry> entries, int keep);

// Deletes all but the `keep` newest entries of `folder` (files or folders, hidden ones left
// alone). Throws RtcEventLogError: listingFailed before anything is deleted; removalFailed at the
// first entry that cannot go, leaving the ones deleted before it deleted.
void pruneRtcEventLogs(const QString &folder, int keep);

} // namespace veltrana
