/*
 * Turns each refusal or write failure into a fixed message for the Error base, while the kind
 * stays available for callers to branch on.
 */
#include "VeltranaPhone/storage/PersistenceError.h"

namespace veltrana {

namespace {

QString persistenceErrorText(PersistenceError::Kind kind)
{
    switch (kind) {
    case PersistenceError::Kind::cacheUnavailable:
        return QStringLiteral("The cache folder is unavailable.");
    case PersistenceError::Kind::invalidAccountScope:
        return QStringLiteral("The account scope is invalid.");
    case PersistenceError::Kind::staleOwnershipCacheGeneration:
        // A kind added without its own case would get the stale-write text.
        break;
    }
    return QStringLiteral("The ownership cache write is stale.");
}

QString cacheFileWriteErrorText(CacheFileWriteError::Kind kind)
{
    switch (kind) {
    case CacheFileWriteError::Kind::writeFailed:
        break;
    }
    return QStringLiteral("The cache file could not be written.");
}

} // namespace

PersistenceError::PersistenceError(Kind kind) : Error(persistenceErrorText(kind)), m_kind(kind) {}

// The message does not name the file, so a log that needs it must ask fileName().
CacheFileWriteError::CacheFileWriteError(Kind kind, QString fileName)
    : Error(cacheFileWriteErrorText(kind)), m_kind(kind), m_fileName(std::move(fileName))
{
}

} // namespace veltrana
