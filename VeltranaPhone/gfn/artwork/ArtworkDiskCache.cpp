/*
 * Keeps downloaded bytes as one file per URL and bounds the folder by deleting the files written
 * longest ago. A read checks the file's state before opening it and deletes an entry it can't use,
 * so the caller sees a plain miss. A write replaces the entry in one step and then trims. No index
 * is held in memory: trim rebuilds its view from a directory listing, so the names and
 * modification times on disk are the only record of what is cached.
 */
#include "VeltranaPhone/gfn/artwork/ArtworkDiskCache.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/core/RegularFile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <vector>

namespace veltrana {

namespace {

constexpr qsizetype entryNameLength = 64; // hexadecimal SHA-256

// Lowercase only, because toHex writes lowercase digits. QSaveFile's temporary files carry a
// suffix, so their names are too long to match.
bool isEntryName(const QString &name)
{
    return name.size() == entryNameLength
           && std::all_of(name.cbegin(), name.cend(), [](QChar c) {
                  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
              });
}

// Removes whatever stands at `path` without following it: a link goes, not what it points to.
bool removeEntry(const QString &path)
{
    const QFileInfo info(path);
    // isDir answers for a link's target, so without the second test a link to a folder would take
    // the recursive branch.
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

} // namespace

ArtworkDiskCache::ArtworkDiskCache(QString directory, qint64 maximumEntryBytes, qint64 maximumTotalBytes)
    : m_directory(std::move(directory)), m_maximumEntryBytes(maximumEntryBytes), m_maximumTotalBytes(maximumTotalBytes)
{
}

QString ArtworkDiskCache::entryPath(const QUrl &url) const
{
    const QByteArray hash =
        QCryptographicHash::hash(url.toString(QUrl::FullyEncoded).toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(m_directory).filePath(QString::fromLatin1(hash));
}

std::optional<QByteArray> ArtworkDiskCache::read(const QUrl &url) const
{
    const QString path = entryPath(url);
    switch (storedFileState(path, m_maximumEntryBytes)) {
    case StoredFileState::missing:
        return std::nullopt;
    case StoredFileState::unusable:
        break;
    case StoredFileState::usable:
        // The file can vanish or change between the check above and this read, so a failed read is
        // treated like a damaged entry.
        if (auto bytes = readRegularFile(path, m_maximumEntryBytes))
            return bytes;
        break;
    }
    qCWarning(lcAppData).noquote() << "Removed a damaged artwork cache entry:" << logging::privateValue(path);
    (void)removeEntry(path);
    return std::nullopt;
}

void ArtworkDiskCache::write(const QUrl &url, const QByteArray &bytes) const
{
    // A size equal to the limit is accepted. Anything larger would be judged by the same limit in
    // read, so it is not stored at all.
    if (qint64(bytes.size()) > m_maximumEntryBytes || !QDir().mkpath(m_directory))
        return;
    const QString path = entryPath(url);
    // A save replaces by renaming, so whatever stood there before (even a FIFO) is never opened.
    QSaveFile file(path);
    // Leaving before a successful commit drops the temporary file, and an older entry at this path
    // stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        qCWarning(lcAppData).noquote() << "Unable to store artwork in the cache:" << file.errorString();
        return;
    }
    trim();
}

void ArtworkDiskCache::remove(const QUrl &url) const
{
    (void)removeEntry(entryPath(url));
}

bool ArtworkDiskCache::clear() const
{
    bool removedAll = true;
    const QFileInfoList listed =
        QDir(m_directory).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // removeEntry stands first in the expression so that one failure doesn't short-circuit the
    // removal of the rest. An empty or missing folder lists nothing and gives true.
    for (const QFileInfo &info : listed)
        removedAll = removeEntry(info.filePath()) && removedAll;
    return removedAll;
}

void ArtworkDiskCache::trim() const
{
    struct Entry
    {
        QString path;
        qint64 size;
        QDateTime modified;
    };
    std::vector<Entry> entries;
    qint64 total = 0;
    const QFileInfoList listed =
        QDir(m_directory).entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : listed) {
        // Only our own entries count; a folder (an earlier cache layout's) is never ours.
        if (info.isDir() && !info.isSymLink()) {
            (void)removeEntry(info.filePath());
            continue;
        }
        // Files with other names are neither counted nor deleted here, though clear does delete
        // them.
        if (!isEntryName(info.fileName()))
            continue;
        entries.push_back({info.filePath(), info.size(), info.lastModified()});
        total += info.size();
    }
    if (total <= m_maximumTotalBytes)
        return;
    // Reading doesn't touch the modification time, so the order is by age of writing, not by last
    // use.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.modified < b.modified; });
    // With a limit of 100 and three entries of 40, the total of 120 drops to 80 after the oldest
    // goes, and the loop stops.
    for (const Entry &entry : entries) {
        if (total <= m_maximumTotalBytes)
            break;
        (void)removeEntry(entry.path);
        total -= entry.size;
    }
}

} // namespace veltrana
