/*
 * Keeps an event-log folder down to its newest entries. pruneRtcEventLogs lists the folder and
 * deletes, while rtcEventLogEntriesToRemove makes the choice from paths and dates alone, without
 * touching the disk.
 */
#include "VeltranaPhone/gfn/stream/RtcEventLogRetention.h"

#include "VeltranaPhone/gfn/stream/RtcEventLogError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace veltrana {

namespace {
std::optional<QDateTime> validDate(const QDateTime &date)
{
    return date.isValid() ? std::optional<QDateTime>(date) : std::nullopt;
}

// Undated entries sort as the distant past.
qint64 sortKey(const RtcEventLogEntry &entry)
{
    if (entry.modified)
        return entry.modified->toMSecsSinceEpoch();
    if (entry.created)
        return entry.created->toMSecsSinceEpoch();
    // The smallest key puts an undated entry last in the newest-first order, so it is removed
    // before dated ones are.
    return std::numeric_limits<qint64>::min();
}
} // namespace

QStringList rtcEventLogEntriesToRemove(std::vector<RtcEventLogEntry> entries, int keep)
{
    std::stable_sort(entries.begin(), entries.end(),
                     [](const RtcEventLogEntry &a, const RtcEventLogEntry &b) { return sortKey(a) > sortKey(b); });
    QStringList removals;
    // Without the clamp a keep of -1 would turn into a huge unsigned count and nothing would be
    // removed.
    const std::size_t kept = std::size_t(std::max(keep, 0));
    for (std::size_t i = kept; i < entries.size(); ++i)
        removals.append(entries[i].path);
    return removals;
}

void pruneRtcEventLogs(const QString &folder, int keep)
{
    const QDir dir(folder);
    const QFileInfo folderInfo(folder);
    // Checked explicitly because entryInfoList returns an empty list for a folder it cannot read,
    // which would pass for one with nothing to prune.
    if (!folderInfo.isDir() || !folderInfo.isReadable())
        throw RtcEventLogError(RtcEventLogError::Kind::listingFailed, folder);
    std::vector<RtcEventLogEntry> entries;
    // Listing by name gives entries with equal dates a fixed order, which the stable sort then
    // preserves.
    const QFileInfoList listing = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QFileInfo &info : listing)
        entries.push_back({info.absoluteFilePath(), validDate(info.lastModified()), validDate(info.birthTime())});
    for (const QString &path : rtcEventLogEntriesToRemove(std::move(entries), keep)) {
        const QFileInfo info(path);
        // isDir follows links, so a link to a folder needs the extra test: only the link is
        // removed, not the contents of its target.
        const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
        if (!removed)
            throw RtcEventLogError(RtcEventLogError::Kind::removalFailed, path);
    }
}

} // namespace veltrana
