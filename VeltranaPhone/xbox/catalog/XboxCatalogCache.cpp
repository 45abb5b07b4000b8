/*
 * Keeps catalog snapshots in memory and mirrors them to one manifest file. The public operations
 * only queue work: each job captures the shared State and runs on the serial queue, so State needs
 * no lock. Reading, storing and removing by account load the manifest on first need; storing and
 * removing then pass the whole index to the injected writer. When a removal cannot reach the disk,
 * a flag in State and a marker file beside the folder keep the removed snapshots from being read
 * back until a later write or delete succeeds.
 */
#include "VeltranaPhone/xbox/catalog/XboxCatalogCache.h"

#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/JsonWriter.h"
#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/core/RegularFile.h"
#include "VeltranaPhone/storage/CacheFileDirectory.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogIndex.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

namespace veltrana::xbox {

namespace {

QString errorText(XboxCatalogCacheError::Kind kind)
{
    using Kind = XboxCatalogCacheError::Kind;
    switch (kind) {
    case Kind::noSuchFile:
        return QStringLiteral("The catalog cache file does not exist.");
    case Kind::fileTooLarge:
        return QStringLiteral("The catalog cache file is too large or not a regular file.");
    case Kind::corruptFile:
        return QStringLiteral("The catalog cache file is corrupt.");
    case Kind::outOfSpace:
        return QStringLiteral("The catalog cache manifest exceeds its size limit.");
    case Kind::writeFailed:
        return QStringLiteral("The catalog cache manifest could not be written.");
    case Kind::removeFailed:
        return QStringLiteral("The catalog cache could not be removed.");
    }
    return {};
}

} // namespace

// The detail follows the fixed text, as in "The catalog cache file is corrupt. Too many entries."
// Both go in with one arg() call, so a "%1" inside the detail is not replaced.
XboxCatalogCacheError::XboxCatalogCacheError(Kind kind, QString detail)
    : Error(detail.isEmpty() ? errorText(kind) : QStringLiteral("%1 %2").arg(errorText(kind), detail)), m_kind(kind)
{
}

// Everything the cache knows; touched only on the cache's queue.
class XboxCatalogCache::State
{
public:
    State(QString directory, XboxCatalogCacheLimits limits, XboxCatalogManifestWriter writer)
        : directory(std::move(directory)), limits(limits), writer(std::move(writer))
    {
    }

    const QString directory;
    const XboxCatalogCacheLimits limits;
    const XboxCatalogManifestWriter writer;
    // Says that the index stands for the disk, not that a file was read: it is also set when the
    // manifest was missing, was discarded or has been deleted by removeAll().
    bool didLoadManifest = false;
    // True while the disk may still hold snapshots that were asked to go. A failed removal or a
    // marker found on loading sets it, and markDiskClean() clears it.
    bool diskHoldsRemovedSnapshots = false;
    XboxCatalogIndex index;

    [[nodiscard]] QString manifestPath() const { return QDir(directory).filePath(manifestFileName); }
    // Beside the folder, not in it: the folder is what could not be written.
    [[nodiscard]] QString staleMarkerPath() const
    {
        // For a folder ".../XboxCatalog" the marker is ".../XboxCatalog.stale".
        const QFileInfo folder(directory);
        return QDir(folder.absolutePath()).filePath(folder.fileName() + QStringLiteral(".stale"));
    }

    std::optional<XboxCatalogSnapshot> snapshot(const XboxCatalogCacheKey &key)
    {
        loadManifestIfNeeded();
        const auto found = index.entries.find(key);
        if (found == index.entries.end())
            return std::nullopt;
        // A read moves the entry up in memory only. The new order reaches the disk with the next
        // write, and a memory drop before that forgets it.
        found->accessOrder = index.nextAccessOrder();
        return found->snapshot;
    }

    void store(XboxCatalogSnapshot snapshot, const XboxCatalogCacheKey &key)
    {
        loadManifestIfNeeded();
        // Measured before the snapshot is moved away. The old entry then goes even if the new
        // snapshot proves too large, so the key is left empty rather than answering with outdated
        // data.
        const qint64 cost = estimatedCatalogCost(snapshot);
        index.removeEntry(key);
        if (key.isValid() && std::ssize(snapshot.items) <= limits.maximumItemCount && cost <= limits.maximumCost) {
            index.insert(key, std::move(snapshot), cost, index.nextAccessOrder());
            evictIfNeeded();
        }
        persistManifest();
    }

    void removeSnapshots(const QString &account)
    {
        // The account leaves memory first and stays out whatever the disk does. The disk gets up
        // to two tries: write what remains, or else delete the manifest. Only when both fail does
        // the caller see an error.
        loadManifestIfNeeded();
        index.removeAccount(account);
        try {
            writeManifest();
        } catch (const std::exception &error) {
            // A manifest that still holds the account's snapshots would bring them back on the
            // next read after a memory drop; without it the rest of the index is only lost to disk
            // until the next write succeeds.
            qCCritical(lcXboxCatalogCache).noquote()
                << "Unable to persist Xbox catalog cache:" << logging::privateValue(QString::fromUtf8(error.what()));
            try {
                writer(std::nullopt, directory, manifestPath());
            } catch (...) {
                // The disk still holds the removed snapshots: keep them from coming back, through
                // memory drops and restarts, and tell the caller.
                markDiskStale();
                throw;
            }
        }
        // Also reached after the fallback delete, since a manifest that is gone holds no removed
        // snapshots either.
        markDiskClean();
    }

    void purgeSnapshots(const QString &account)
    {
        loadManifestIfNeeded();
        // All or nothing, unlike removeSnapshots(): if the write fails, the index gets the
        // account's snapshots back and the caller gets the error. Nothing counts as removed then,
        // so the disk is not marked stale.
        const XboxCatalogIndex kept = index;
        index.removeAccount(account);
        try {
            writeManifest();
            markDiskClean();
        } catch (...) {
            index = kept;
            throw;
        }
    }

    void removeAll()
    {
        index.clear();
        // Counts as loaded, so that the next operation works on the empty index and does not read
        // a manifest that a failed delete may have left behind.
        didLoadManifest = true;
        const QFileInfo folder(directory);
        CacheFileDirectory parent(folder.absolutePath());
        QString error;
        if (parent.remove(folder.fileName(), &error) == CacheFileDirectory::RemoveOutcome::failed) {
            // Whatever the folder still holds was asked to go: it is not read back later.
            markDiskStale();
            throw XboxCatalogCacheError(XboxCatalogCacheError::Kind::removeFailed, error);
        }
        // Nothing is left that an old marker could warn about.
        diskHoldsRemovedSnapshots = true;
        // This returns at once unless the flag is set. Raising it just before gets a marker from
        // an earlier run deleted even if nothing has been loaded yet in this one.
        markDiskClean();
    }

    void dropMemoryIndex()
    {
        // While the disk is stale, the index is the only correct record, so it is written out
        // first. If that fails again, memory is kept and the call ends without an error: dropping
        // it would lose the index or, with no marker on disk, read the removed snapshots back.
        if (diskHoldsRemovedSnapshots) {
            try {
                writeManifest();
                markDiskClean();
            } catch (const std::exception &) {
                return;
            }
        }
        index.clear();
        didLoadManifest = false;
    }

    void setAccessOrder(quint64 order) { index.accessOrder = order; }

private:
    void evictIfNeeded() { index.evict(limits.capacity, limits.maximumCost); }

    void markDiskStale()
    {
        // The flag covers this process, the marker the next one. A marker that cannot be written
        // is only logged, because both callers go on to throw the error that matters.
        diskHoldsRemovedSnapshots = true;
        QSaveFile marker(staleMarkerPath());
        if (!marker.open(QIODevice::WriteOnly) || marker.write("1\n") != 2 || !marker.commit())
            qCCritical(lcXboxCatalogCache).noquote()
                << "Unable to mark the Xbox catalog cache as stale:" << logging::privateValue(marker.errorString());
    }

    // Called once the disk holds only what the index holds.
    void markDiskClean()
    {
        if (!diskHoldsRemovedSnapshots)
            return;
        // If the marker cannot be deleted, the next load finds it and starts empty. That loses
        // cached data but brings nothing removed back.
        diskHoldsRemovedSnapshots = false;
        (void)QFile::remove(staleMarkerPath());
    }

    void loadManifestIfNeeded()
    {
        if (didLoadManifest)
            return;
        // Set before reading, so a manifest that fails to load is not tried again by every
        // operation; the index then stays empty but usable.
        didLoadManifest = true;
        index.clear();
        // The marker's content is not read. Anything at that path counts, even a file that is too
        // large or not regular.
        if (storedFileState(staleMarkerPath(), 64) != StoredFileState::missing) {
            // An earlier run could not remove snapshots it was asked to remove: nothing in the
            // manifest is trusted. It goes now if it can; the cache starts empty either way.
            diskHoldsRemovedSnapshots = true;
            try {
                writer(std::nullopt, directory, manifestPath());
                markDiskClean();
            } catch (const std::exception &) {
                // Still marked: a later write tries again.
            }
            return;
        }
        try {
            readManifest();
        } catch (const XboxCatalogCacheError &error) {
            discard(error);
        } catch (const JSONDecodeError &error) {
            discard(XboxCatalogCacheError(XboxCatalogCacheError::Kind::corruptFile, error.text()));
        }
    }

    void discard(const XboxCatalogCacheError &error)
    {
        // readManifest() may have inserted some entries before it threw, so the index is emptied
        // again.
        index.clear();
        if (error.kind() == XboxCatalogCacheError::Kind::noSuchFile)
            return;
        // Deleted so that the next load does not meet the same bad file. The result is ignored: if
        // the file stays, a later write replaces it or a later load discards it again.
        const QFileInfo file(manifestPath());
        (void)CacheFileDirectory(file.absolutePath()).remove(file.fileName());
        qCCritical(lcXboxCatalogCache).noquote()
            << "Discarded invalid Xbox catalog cache:" << logging::privateValue(error.text());
    }

    void readManifest()
    {
        using Kind = XboxCatalogCacheError::Kind;
        const QString path = manifestPath();
        switch (storedFileState(path, limits.maximumEncodedSize)) {
        case StoredFileState::missing:
            return;
        case StoredFileState::unusable:
            throw XboxCatalogCacheError(Kind::fileTooLarge, {});
        case StoredFileState::usable:
            break;
        }
        // The limit is passed again because the file can change between the look and the read.
        const auto bytes = readRegularFile(path, limits.maximumEncodedSize);
        if (!bytes) {
            // Gone between the look and the read is as good as never there.
            if (storedFileState(path, limits.maximumEncodedSize) == StoredFileState::missing)
                throw XboxCatalogCacheError(Kind::noSuchFile, {});
            throw XboxCatalogCacheError(Kind::fileTooLarge, {});
        }
        const QJsonObject manifest = json::parseObject(*bytes, manifestFileName);
        const QJsonArray array = json::requireArray(manifest, u"entries");
        struct Decoded
        {
            XboxCatalogCacheKey key;
            XboxCatalogSnapshot snapshot;
            quint64 accessOrder;
        };
        // Everything is decoded before the index is touched, so a malformed entry ends the load
        // here. The checks against the limits and for duplicate keys follow below.
        std::vector<Decoded> decoded;
        for (qsizetype position = 0; position < array.size(); ++position) {
            const QString path = json::elementPath(QStringLiteral("entries"), position);
            if (!array.at(position).isObject())
                throw JSONDecodeError(path, QStringLiteral("expected an object"));
            const QJsonObject object = array.at(position).toObject();
            const qint64 order = json::requireInt64(object, u"accessOrder", path);
            // The order is kept unsigned, and the cast below would turn -1 into
            // 18446744073709551615, which would rank the entry as the newest of all.
            if (order < 0)
                throw JSONDecodeError(json::memberPath(path, u"accessOrder"), QStringLiteral("negative"));
            decoded.push_back({decodeXboxCatalogCacheKey(json::requireObject(object, u"key", path),
                                                         json::memberPath(path, u"key")),
                               decodeXboxCatalogSnapshot(json::requireObject(object, u"snapshot", path),
                                                         json::memberPath(path, u"snapshot")),
                               static_cast<quint64>(order)});
        }
        if (json::requireInt64(manifest, u"schemaVersion") != 1)
            throw XboxCatalogCacheError(Kind::corruptFile, QStringLiteral("Unknown schema version."));
        // Somewhat more entries than the capacity are accepted, because the eviction at the end
        // trims them: with a capacity of 2, a file of 8 entries loads and at most 2 stay, while 9
        // count as corrupt.
        if (std::ssize(decoded) > 4 * qsizetype(limits.capacity))
            throw XboxCatalogCacheError(Kind::corruptFile, QStringLiteral("Too many entries."));
        for (Decoded &entry : decoded) {
            // The cost is not stored in the manifest, so it is estimated anew and always fits the
            // snapshot that was actually read.
            const qint64 cost = estimatedCatalogCost(entry.snapshot);
            // One bad entry rejects the whole file; the entries inserted before it are cleared by
            // discard().
            if (!entry.key.isValid() || index.entries.contains(entry.key)
                || std::ssize(entry.snapshot.items) > limits.maximumItemCount || cost > limits.maximumCost)
                throw XboxCatalogCacheError(Kind::corruptFile, QStringLiteral("Invalid entry."));
            index.insert(entry.key, std::move(entry.snapshot), cost, entry.accessOrder);
            // Carries the counter on from the highest stored order: after entries with 5 and 9 it
            // stands at 9, so later uses do not rank below what was loaded.
            index.accessOrder = std::max(index.accessOrder, entry.accessOrder);
        }
        evictIfNeeded();
    }

    // Serves store(), where a failed write is logged and not reported: the snapshot is still
    // usable from memory, and the next write sends the whole index again. A stale mark stays in
    // place until then.
    void persistManifest()
    {
        try {
            writeManifest();
            markDiskClean();
        } catch (const std::exception &error) {
            qCCritical(lcXboxCatalogCache).noquote()
                << "Unable to persist Xbox catalog cache:" << logging::privateValue(QString::fromUtf8(error.what()));
        }
    }

    void writeManifest()
    {
        // An empty index is stored as no file at all: nullopt tells the writer to delete the
        // manifest.
        if (index.entries.isEmpty()) {
            writer(std::nullopt, directory, manifestPath());
            return;
        }
        struct Ordered
        {
            quint64 accessOrder;
            QString sortKey;
            QJsonObject object;
        };
        std::vector<Ordered> ordered;
        ordered.reserve(static_cast<size_t>(index.entries.size()));
        for (auto it = index.entries.cbegin(); it != index.entries.cend(); ++it) {
            ordered.push_back({it->accessOrder, it.key().manifestSortKey(),
                               QJsonObject{{QStringLiteral("accessOrder"), qint64(it->accessOrder)},
                                           {QStringLiteral("key"), encode(it.key())},
                                           {QStringLiteral("snapshot"), encode(it->snapshot)}}});
        }
        // Least recently used first, with the key's text settling ties, so the file does not
        // depend on the order in which the index is walked.
        std::sort(ordered.begin(), ordered.end(), [](const Ordered &a, const Ordered &b) {
            if (a.accessOrder != b.accessOrder)
                return a.accessOrder < b.accessOrder;
            // By Unicode scalars, not UTF-16 units: the two differ beyond U+FFFF.
            return a.sortKey.toUcs4() < b.sortKey.toUcs4();
        });
        QJsonArray array;
        for (Ordered &entry : ordered)
            array.append(std::move(entry.object));
        json::JsonWriter jsonWriter;
        jsonWriter.writeValue(
            QJsonValue(QJsonObject{{QStringLiteral("schemaVersion"), 1}, {QStringLiteral("entries"), array}}));
        const auto bytes = jsonWriter.take();
        if (!bytes)
            throw XboxCatalogCacheError(XboxCatalogCacheError::Kind::writeFailed,
                                        QStringLiteral("The manifest could not be encoded."));
        // Checked before the writer is called, so the file on disk stays as it was. A larger
        // manifest would be refused and deleted by the next load, which applies the same limit.
        if (bytes->size() > limits.maximumEncodedSize)
            throw XboxCatalogCacheError(XboxCatalogCacheError::Kind::outOfSpace, {});
        writer(*bytes, directory, manifestPath());
    }
};

XboxCatalogCache::XboxCatalogCache(QString directory, XboxCatalogCacheLimits limits, XboxCatalogManifestWriter writer)
{
    // Limits that are too small are raised, so that one entry with one item is never ruled out by
    // a count of zero: a capacity of 0 becomes 1, and an encoded size of 100 becomes 1024.
    limits.capacity = std::max(limits.capacity, 1);
    limits.maximumItemCount = std::max<qsizetype>(limits.maximumItemCount, 1);
    limits.maximumCost = std::max<qint64>(limits.maximumCost, 1);
    limits.maximumEncodedSize = std::max<qint64>(limits.maximumEncodedSize, 1024);
    if (directory.isEmpty())
        directory = defaultDirectory();
    // Shared, because every queued job holds its own reference: the state lives until the last job
    // is gone, even if the cache object goes first.
    m_state = std::make_shared<State>(std::move(directory), limits, std::move(writer));
    m_queue = std::make_unique<SerialQueue>(QStringLiteral("com.veltrana.xbox-catalog-cache"));
}

XboxCatalogCache::~XboxCatalogCache() = default;

std::shared_ptr<XboxCatalogCache> XboxCatalogCache::shared()
{
    static std::once_flag once;
    static std::shared_ptr<XboxCatalogCache> instance;
    // Threads that race for the first call wait here and get the same instance, so no two default
    // caches write the same manifest. The static pointer keeps it until the process ends.
    std::call_once(once, [] { instance = std::make_shared<XboxCatalogCache>(); });
    return instance;
}

QString XboxCatalogCache::defaultDirectory()
{
    // The app's own cache folder, never the shared one above it: clearing the caches deletes this
    // folder whole, and a folder of that name in the shared one may be another program's. Such a
    // folder (older builds kept the catalog there) is neither read nor deleted.
    QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // Without a cache location the folder goes under the temporary directory; an application named
    // "App" gets "App-cache/XboxCatalog" there.
    if (base.isEmpty())
        base = QDir(QDir::tempPath()).filePath(QCoreApplication::applicationName() + QStringLiteral("-cache"));
    return QDir(base).filePath(QStringLiteral("XboxCatalog"));
}

void XboxCatalogCache::writeManifestFile(const std::optional<QByteArray> &bytes, const QString &folder,
                                         const QString &file)
{
    const QFileInfo info(file);
    if (!bytes) {
        QString error;
        if (CacheFileDirectory(info.absolutePath()).remove(info.fileName(), &error)
            == CacheFileDirectory::RemoveOutcome::failed)
            throw XboxCatalogCacheError(XboxCatalogCacheError::Kind::writeFailed, error);
        return;
    }
    // mkpath() also succeeds when the folder is already there, so this serves the first write and
    // every later one.
    if (!QDir().mkpath(folder) || !CacheFileDirectory(info.absolutePath()).writeAtomically(info.fileName(), *bytes))
        throw XboxCatalogCacheError(XboxCatalogCacheError::Kind::writeFailed, {});
}

QCoro::Task<std::optional<XboxCatalogSnapshot>> XboxCatalogCache::snapshot(XboxCatalogCacheKey key)
{
    return m_queue->run([state = m_state, key = std::move(key)] { return state->snapshot(key); });
}

QCoro::Task<> XboxCatalogCache::store(XboxCatalogSnapshot snapshot, XboxCatalogCacheKey key)
{
    // The lambda is mutable so that the captured snapshot can be moved on into the index; a const
    // capture would be copied, with all its items.
    return m_queue->run([state = m_state, snapshot = std::move(snapshot), key = std::move(key)]() mutable {
        state->store(std::move(snapshot), key);
    });
}

QCoro::Task<> XboxCatalogCache::removeSnapshots(QString account)
{
    return m_queue->run([state = m_state, account = std::move(account)] { state->removeSnapshots(account); });
}

QCoro::Task<> XboxCatalogCache::purgeSnapshots(QString account)
{
    return m_queue->run([state = m_state, account = std::move(account)] { state->purgeSnapshots(account); });
}

QCoro::Task<> XboxCatalogCache::removeAll()
{
    return m_queue->run([state = m_state] { state->removeAll(); });
}

QCoro::Task<> XboxCatalogCache::dropMemoryIndex()
{
    return m_queue->run([state = m_state] { state->dropMemoryIndex(); });
}

const QString &XboxCatalogCache::directory() const
{
    // Read without the queue, as are the manifest path and the limits: these rest on const members
    // set at construction, so no running job can change them.
    return m_state->directory;
}

QString XboxCatalogCache::manifestPath() const
{
    return m_state->manifestPath();
}

const XboxCatalogCacheLimits &XboxCatalogCache::limits() const
{
    return m_state->limits;
}

QCoro::Task<XboxCatalogCache::IndexState> XboxCatalogCache::indexStateForTesting()
{
    // Reports the index as it stands and does not load it: before the first use it gives no
    // entries and didLoadManifest false.
    return m_queue->run([state = m_state] {
        return IndexState{static_cast<int>(state->index.entries.size()), state->index.totalCost,
                          state->index.accessOrder, state->didLoadManifest};
    });
}

QCoro::Task<> XboxCatalogCache::setAccessOrderForTesting(quint64 accessOrder)
{
    return m_queue->run([state = m_state, accessOrder] { state->setAccessOrder(accessOrder); });
}

} // namespace veltrana::xbox
