#pragma once

#include "VeltranaPhone/storage/GamesSnapshot.h"

#include <QJsonValue>

#include <qcoro/qcorotask.h>

namespace veltrana {

// The games view model's store: preferences, the last session, account-scoped small values and
// the catalog and library cache files. Games are in their stored JSON form.
class GamesPersistence
{
public:
    virtual ~GamesPersistence() = default;

    // Writes the value's compact JSON under the key; a value JSON cannot hold writes nothing.
    virtual void save(QJsonValue value, QString key) = 0;
    virtual QCoro::Task<GamesSnapshot> loadGamesSnapshot(std::optional<QString> accountScope) = 0;
    // No record removes the stored one.
    virtual void saveLastSession(std::optional<QJsonObject> record) = 0;
    // The value tied to the account; an invalid scope removes the key instead.
    virtual void saveScopedValue(QJsonValue value, QString key, std::optional<QString> accountScope) = 0;

    virtual QCoro::Task<std::optional<QJsonArray>> loadCatalogGames(QString localeCode,
                                                                    std::optional<QString> vpcId) = 0;
    // PersistenceError(cacheUnavailable) or CacheFileWriteError.
    virtual QCoro::Task<> saveCatalogGames(QJsonArray games, QString localeCode, std::optional<QString> vpcId) = 0;
    virtual QCoro::Task<QJsonArray> loadLibraryGames(QString accountScope) = 0;
    virtual QCoro::Task<> saveLibraryGames(QJsonArray games, QString accountScope) = 0;
    // Quiet writes: skipped for a stale ownership generation, failures ignored.
    virtual QCoro::Task<> saveCatalogSnapshot(QJsonArray games, QString localeCode, std::optional<QString> vpcId,
                                              std::uint64_t generation) = 0;
    virtual QCoro::Task<> saveLibrarySnapshot(QJsonArray games, std::optional<QString> accountScope,
                                              std::uint64_t generation) = 0;
    // PersistenceError (stale generation, invalid scope) before any file is touched, then the
    // library write's failure; the catalog write's failure is not reported.
    virtual QCoro::Task<> saveOwnershipCaches(QJsonArray libraryGames, std::optional<QJsonArray> catalogGames,
                                              std::optional<QString> accountScope, QString localeCode,
                                              std::optional<QString> vpcId, std::uint64_t generation) = 0;
    virtual QCoro::Task<> removeLegacyCacheFiles() = 0;
};

} // namespace veltrana
