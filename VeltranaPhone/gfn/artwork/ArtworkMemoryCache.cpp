/*
 * Pairs a list in order of use with a hash from the encoded URL to the list's iterator, so a
 * lookup finds its entry without walking the list. Methods that add or drop entries change the
 * list, the hash and the byte total together.
 */
#include "VeltranaPhone/gfn/artwork/ArtworkMemoryCache.h"

namespace veltrana {

namespace {

// The key the disk cache names its entries by, too.
QString keyOf(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

ArtworkMemoryCache::ArtworkMemoryCache(qint64 maximumTotalBytes) : m_maximumTotalBytes(maximumTotalBytes) {}

std::optional<QByteArray> ArtworkMemoryCache::read(const QUrl &url)
{
    const auto found = m_index.constFind(keyOf(url));
    if (found == m_index.cend())
        return std::nullopt;
    // Splicing relinks the node without copying it, so the iterator held in `m_index` stays valid.
    m_entries.splice(m_entries.begin(), m_entries, *found);
    return m_entries.front().second;
}

void ArtworkMemoryCache::write(const QUrl &url, QByteArray bytes)
{
    // Goes first, so a replaced entry is not counted twice, and a replacement too large to keep
    // still drops the old bytes.
    remove(url);
    if (bytes.size() > m_maximumTotalBytes)
        return;
    const QString key = keyOf(url);
    m_totalBytes += bytes.size();
    m_entries.emplace_front(key, std::move(bytes));
    m_index.insert(key, m_entries.begin());
    while (m_totalBytes > m_maximumTotalBytes && !m_entries.empty()) {
        m_totalBytes -= m_entries.back().second.size();
        // The key lives in the list node, so the index lets go before the node is popped.
        m_index.remove(m_entries.back().first);
        m_entries.pop_back();
    }
}

void ArtworkMemoryCache::remove(const QUrl &url)
{
    const auto found = m_index.find(keyOf(url));
    if (found == m_index.end())
        return;
    m_totalBytes -= (*found)->second.size();
    m_entries.erase(*found);
    m_index.erase(found);
}

void ArtworkMemoryCache::clear()
{
    m_entries.clear();
    m_index.clear();
    m_totalBytes = 0;
}

} // namespace veltrana
