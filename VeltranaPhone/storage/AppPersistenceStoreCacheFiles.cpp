// The store's cache files: catalog, library and metadata JSON in the Caches folder. File work runs
// on the store's queue; generation checks run before it is queued, so a write asked for before
// a cache clearing lands before the clearing's removals, and one asked for after it is dropped.
#include "VeltranaPhone/storage/AppPersistenceStore.h"

#include "VeltranaPhone/storage/AccountScope.h"
#include "VeltranaPhone/storage/CacheEnvelopes.h"
#include "VeltranaPhone/storage/CacheFileNames.h"
#include "VeltranaPhone/storage/GameMetadataMerge.h"
#include "VeltranaPhone/storage/JSONEncodeError.h"
#include "VeltranaPhone/storage/PersistenceError.h"

#include <QPointer>

namespace veltrana {

namespace {

// Best effort: an unreadable folder or a file that will not go is ignored, and the next call tries
// again.
void removeLegacyFiles(const CacheFileDirectory &files)
{
    const auto names = files.list();
    if (!names)
        return;
    for (const QString &name : *names) {
        if (cachefiles::isLegacyCacheFile(name))
            (void)files.remove(name);
    }
}

} // namespace

// Gives the path whether or not the file exists; it is empty only when the store has no cache
// folder.
std::optional<QString> AppPersistenceStore::catalogCacheURL(const QString &localeCode,
                                                            const std::optional<QString> &vpcId) const
{
    const auto files = directory();
    if (!files)
        return std::nullopt;
    return files->filePath(cachefiles::catalogFileName(localeCode, vpcId));
}

std::optional<QString> AppPersistenceStore::gameMetadataCacheURL(const QString &localeCode, const QString &vpcId) const
{
    const auto files = directory();
    if (!files)
        return std::nullopt;
    return files->filePath(cachefiles::metadataFileName(localeCode, vpcId));
}

std::optional<QString> AppPersistenceStore::libraryCacheURL(const QString &accountScope) const
{
    const auto files = directory();
    if (!files)
        return std::nullopt;
    return files->filePath(cachefiles::libraryFileName(accountScope));
}

// Yields nothing when the folder or file is missing or the envelope reader rejects the bytes, so
// the caller can tell no usable cache from a stored list.
QCoro::Task<std::optional<QJsonArray>> AppPersistenceStore::loadCatalogGames(QString localeCode,
                                                                             std::optional<QString> vpcId)
{
    const auto files = directory();
    if (!files)
        co_return std::nullopt;
    // The job owns copies of the folder, the arguments and the record check. It runs on another
    // thread and must not read members, which belong to the main thread.
    auto work = [folder = *files, localeCode, vpcId, check = m_checks.game] {
        // Runs ahead of the read in the same job, so old files are cleaned up whenever a catalog
        // is loaded.
        removeLegacyFiles(folder);
        const auto bytes = folder.read(cachefiles::catalogFileName(localeCode, vpcId));
        return bytes ? cacheenvelopes::readCatalog(*bytes, localeCode, vpcId, check) : std::nullopt;
    };
    auto queued = onFileQueue(std::move(work));
    co_return co_await std::move(queued);
}

// The folder is checked before the bytes, so without a folder the caller gets cacheUnavailable
// even when encoding failed as well. Encoding has already happened on the caller's side; only the
// disk write goes to the queue.
QCoro::Task<> AppPersistenceStore::writeCacheFile(QString name, std::optional<QByteArray> bytes)
{
    const auto files = directory();
    if (!files)
        throw PersistenceError(PersistenceError::Kind::cacheUnavailable);
    if (!bytes)
        throw JSONEncodeError();
    auto work = [folder = *files, name, bytes = *bytes] { return folder.writeAtomically(name, bytes); };
    auto queued = onFileQueue(std::move(work));
    const bool written =
        co_await std::move(queued);
    // The job reports a plain bool and the error is raised here, back in the caller's coroutine.
    // Only the local name is used after the wait, so no check that the store still exists is
    // needed.
    if (!written)
        throw CacheFileWriteError(CacheFileWriteError::Kind::writeFailed, name);
}

// Does no generation check of its own. Callers that may hold outdated games go through
// saveCatalogSnapshot or saveOwnershipCaches, which compare generations first.
QCoro::Task<> AppPersistenceStore::saveCatalogGames(QJsonArray games, QString localeCode, std::optional<QString> vpcId)
{
    co_await writeCacheFile(cachefiles::catalogFileName(localeCode, vpcId),
                            cacheenvelopes::writeCatalog(games, localeCode, vpcId));
}

// A missing folder, a missing file and rejected content all give an empty array, so the result
// does not tell an empty library from an absent cache.
QCoro::Task<QJsonArray> AppPersistenceStore::loadLibraryGames(QString accountScope)
{
    const auto files = directory();
    if (!files)
        co_return QJsonArray();
    auto work = [folder = *files, accountScope, check = m_checks.game] {
        const auto bytes = folder.read(cachefiles::libraryFileName(accountScope));
        if (!bytes)
            return QJsonArray();
        // The scope is passed to the reader as well as used for the file name, so the envelope can
        // be checked against the account that asked.
        return cacheenvelopes::readLibrary(*bytes, accountScope, check).value_or(QJsonArray());
    };
    auto queued = onFileQueue(std::move(work));
    co_return co_await std::move(queued);
}

QCoro::Task<> AppPersistenceStore::saveLibraryGames(QJsonArray games, QString accountScope)
{
    co_await writeCacheFile(cachefiles::libraryFileName(accountScope), cacheenvelopes::writeLibrary(games, accountScope));
}

QCoro::Task<> AppPersistenceStore::saveCatalogSnapshot(QJsonArray games, QString localeCode,
                                                       std::optional<QString> vpcId, std::uint64_t generation)
{
    // Any difference makes the snapshot stale, not just a lower number: games fetched under
    // generation 0 are dropped after a clearing raises it to 1. An empty list is dropped too, so a
    // fetch that found nothing leaves the earlier catalog in place.
    if (generation != m_ownershipCacheGeneration || games.isEmpty())
        co_return;
    try {
        co_await saveCatalogGames(std::move(games), std::move(localeCode), std::move(vpcId));
    } catch (const Error &) {
        // A cache that could not be written is fetched again next time.
    }
}

QCoro::Task<> AppPersistenceStore::saveLibrarySnapshot(QJsonArray games, std::optional<QString> accountScope,
                                                       std::uint64_t generation)
{
    // Unlike the catalog, an empty list passes and replaces the account's file. The scope has to
    // be valid before it is dereferenced below and used in a file name.
    if (generation != m_ownershipCacheGeneration || !isValidAccountScope(accountScope))
        co_return;
    try {
        co_await saveLibraryGames(std::move(games), *accountScope);
    } catch (const Error &) {
        // As for the catalog: the next refresh writes it again.
    }
}

// Unlike the snapshot methods, this one reports a stale generation or a bad scope by throwing, and
// a failed library write also reaches the caller. Only the catalog part may fail silently.
QCoro::Task<> AppPersistenceStore::saveOwnershipCaches(QJsonArray libraryGames, std::optional<QJsonArray> catalogGames,
                                                       std::optional<QString> accountScope, QString localeCode,
                                                       std::optional<QString> vpcId, std::uint64_t generation)
{
    if (generation != m_ownershipCacheGeneration)
        throw PersistenceError(PersistenceError::Kind::staleOwnershipCacheGeneration);
    if (!isValidAccountScope(accountScope))
        throw PersistenceError(PersistenceError::Kind::invalidAccountScope);
    QPointer<AppPersistenceStore> self(this);
    // The library goes first and is awaited, so if it fails the catalog is not attempted.
    co_await saveLibraryGames(std::move(libraryGames), *accountScope);
    // The store may have gone during the library write, and the catalog save is a member call, so
    // self is tested first. Absent or empty catalog games leave the existing catalog file
    // untouched.
    if (!self || !catalogGames || catalogGames->isEmpty())
        co_return;
    try {
        co_await saveCatalogGames(std::move(*catalogGames), std::move(localeCode), std::move(vpcId));
    } catch (const Error &) {
        // The library is what this write is for; the shared catalog is refreshed again later.
    }
}

QCoro::Task<> AppPersistenceStore::removeLegacyCacheFiles()
{
    const auto files = directory();
    if (!files)
        co_return;
    auto work = [folder = *files] { removeLegacyFiles(folder); };
    auto queued = onFileQueue(std::move(work));
    co_await std::move(queued);
}

// Without a folder, a file or readable content the entries are empty, but the generation is still
// filled in. The caller hands it back to saveGameMetadata, which compares it with the counter.
QCoro::Task<GameMetadataCacheRead> AppPersistenceStore::loadGameMetadata(QString localeCode, QString vpcId)
{
    QPointer<AppPersistenceStore> self(this);
    GameMetadataCacheRead read;
    if (const auto files = directory()) {
        auto work = [folder = *files, localeCode, vpcId] {
            const auto bytes = folder.read(cachefiles::metadataFileName(localeCode, vpcId));
            if (!bytes)
                return GameMetadataEntries();
            return cacheenvelopes::readMetadata(*bytes, localeCode, vpcId).value_or(GameMetadataEntries());
        };
        auto queued = onFileQueue(std::move(work));
        read.entries = co_await std::move(queued);
        // The counter read below is a member, so a store destroyed during the file work ends the
        // load with an error.
        if (!self)
            throw CancellationError();
    }
    read.generation = m_gameMetadataCacheGeneration;
    co_return read;
}

// Every early exit is silent, and so is a failed write. With no new entries the file is not even
// read, so old entries are not trimmed on that path.
QCoro::Task<> AppPersistenceStore::saveGameMetadata(GameMetadataEntries entries, QString localeCode, QString vpcId,
                                                    QDateTime notBefore, int limit, std::uint64_t generation)
{
    if (entries.isEmpty() || generation != m_gameMetadataCacheGeneration)
        co_return;
    const auto files = directory();
    if (!files)
        co_return;
    // Read, merge and write as one job on the file queue, so nothing lands in between.
    auto work = [folder = *files, entries, localeCode, vpcId, notBefore, limit] {
        const QString name = cachefiles::metadataFileName(localeCode, vpcId);
        GameMetadataEntries stored;
        // A missing or rejected file counts as empty, so the merge starts from the new entries
        // alone and the write replaces the unusable content.
        if (const auto bytes = folder.read(name))
            stored = cacheenvelopes::readMetadata(*bytes, localeCode, vpcId).value_or(GameMetadataEntries());
        const auto kept = mergeGameMetadata(std::move(stored), entries, notBefore, limit);
        // If encoding fails, nothing is written and the earlier file stays.
        if (const auto bytes = cacheenvelopes::writeMetadata(kept, localeCode, vpcId))
            (void)folder.writeAtomically(name, *bytes);
    };
    auto queued = onFileQueue(std::move(work));
    co_await std::move(queued);
}

} // namespace veltrana
