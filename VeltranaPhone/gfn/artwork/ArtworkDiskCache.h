#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace veltrana {

// The shared artwork session's replies on disk: one file per URL, named by the URL's SHA-256, in
// one folder. A URL names one picture, so an entry never goes stale; the oldest entries go once
// the folder outgrows its budget. Whatever stands where an entry should be and is not a regular
// file within the entry limit (a FIFO, a link to a device, a file that grew) is damaged: it is
// removed and the picture is fetched again, never opened in a way that could block or read
// without end. Every call blocks on the disk, so callers run them on a worker thread.
class ArtworkDiskCache
{
public:
    ArtworkDiskCache(QString directory, qint64 maximumEntryBytes, qint64 maximumTotalBytes);

    [[nodiscard]] const QString &directory() const { return m_directory; }
    [[nodiscard]] QString entryPath(const QUrl &url) const;

    // The stored bytes, or nothing (a missing entry, or a damaged one, which is removed).
    [[nodiscard]] std::optional<QByteArray> read(const QUrl &url) const;
    // Stores atomically, then trims the folder to its budget; failures only cost the cache.
    void write(const QUrl &url, const QByteArray &bytes) const;
    void remove(const QUrl &url) const;
    // Removes everything in the folder, ours or not; false when something stayed.
    [[nodiscard]] bool clear() const;

private:
    void trim() const;

    QString m_directory;
    qint64 m_maximumEntryBytes;
    qint64 m_maximumTotalBytes;
};

} // namespace veltrana
