#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>

#include <list>
#include <optional>
#include <utility>

namespace veltrana {

// The shared artwork session's memory layer, in front of its disk cache: the reply
// bodies of the URLs used last, within a byte budget, the least recently used going first. A URL
// names one picture, so an entry never goes stale. Main thread.
class ArtworkMemoryCache
{
public:
    explicit ArtworkMemoryCache(qint64 maximumTotalBytes);

    // The stored bytes, which become the most recently used; or nothing.
    [[nodiscard]] std::optional<QByteArray> read(const QUrl &url);
    // Stores the bytes as the most recently used, then drops the least recently used until the
    // layer is within its budget; bytes above the whole budget are not kept.
    void write(const QUrl &url, QByteArray bytes);
    void remove(const QUrl &url);
    void clear();

    [[nodiscard]] qint64 maximumTotalBytes() const { return m_maximumTotalBytes; }
    [[nodiscard]] qint64 totalBytes() const { return m_totalBytes; }

private:
    using Entries = std::list<std::pair<QString, QByteArray>>;

    qint64 m_maximumTotalBytes;
    qint64 m_totalBytes = 0;
    Entries m_entries; // the most recently used first
    QHash<QString, Entries::iterator> m_index;
};

} // namespace veltrana
