#pragma once

#include "VeltranaPhone/core/Errors.h"

namespace veltrana {

// Refusals of the persistence store's cache-file writes.
class PersistenceError : public Error
{
public:
    enum class Kind {
        cacheUnavailable,
        invalidAccountScope,
        staleOwnershipCacheGeneration,
    };

    explicit PersistenceError(Kind kind);

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

// A cache file that could not be written; the earlier file, if any, is left as it was.
class CacheFileWriteError : public Error
{
public:
    enum class Kind {
        writeFailed,
    };

    CacheFileWriteError(Kind kind, QString fileName);

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] const QString &fileName() const noexcept { return m_fileName; }

private:
    Kind m_kind;
    QString m_fileName;
};

} // namespace veltrana
