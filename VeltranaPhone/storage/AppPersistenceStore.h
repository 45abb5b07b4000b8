#pragma once

#include "VeltranaPhone/core/Generation.h"
#include "VeltranaPhone/core/Worker.h"
#include "VeltranaPhone/platform/PreferencesStore.h"
#include "VeltranaPhone/storage/AuthSessionPersistence.h"
#include "VeltranaPhone/storage/CacheFileDirectory.h"
#include "VeltranaPhone/storage/CloudCredentialNamespace.h"
#include "VeltranaPhone/storage/CloudGamingProviderSelectionPersistence.h"
#include "VeltranaPhone/storage/GameMetadataCacheStore.h"
#include "VeltranaPhone/storage/GamesPersistence.h"
#include "VeltranaPhone/storage/OperationTurns.h"
#include "VeltranaPhone/storage/SecureCredentialStore.h"
#include "VeltranaPhone/storage/StoredRecordChecks.h"
#include "VeltranaPhone/model/XboxCloudStreamSettings.h"
#include "VeltranaPhone/storage/XboxAuthSessionPersistence.h"
#include "VeltranaPhone/storage/XboxCatalogActivityPersistence.h"

#include <QObject>

#include <functional>
#include <memory>

namespace veltrana {

// What a store is built from; tests give fakes and temporary folders.
struct AppPersistenceStoreParts
{
    std::shared_ptr<PreferencesStore> preferences;
    std::optional<QString> cacheDirectory;
    std::shared_ptr<SecureCredentialStore> credentialStore;
    std::shared_ptr<SecureCredentialStore> xboxCredentialStore;
    StoredRecordChecks checks = StoredRecordChecks::defaults();
};

// Outcome of a service's data reset: whether its secure-store item is gone.
struct ProviderDataReset
{
    CloudGamingProvider provider;
    bool credentialRemoved = false;
};

// The one store of what outlives a launch: preferences, cache files and each service's
// credential. Used from the main thread; file work runs in order on the store's own thread and
// secure-store calls one at a time, so operations apply in the order they were asked for.
// Generation counters (all starting at 0 in each process) make late writes harmless: a write
// prepared before a reset or a cache clearing is dropped.
class AppPersistenceStore final : public QObject,
                                  public AuthSessionPersistence,
                                  public XboxAuthSessionPersistence,
                                  public CloudGamingProviderSelectionPersistence,
                                  public GamesPersistence,
                                  public GameMetadataCacheStore,
                                  public XboxCatalogActivityPersistence
{
    Q_OBJECT

public:
    explicit AppPersistenceStore(AppPersistenceStoreParts parts, QObject *parent = nullptr);
    ~AppPersistenceStore() override;

    // Built on first use over the application's preferences file, Caches folder and the
    // desktop's Secret Service; main thread.
    [[nodiscard]] static AppPersistenceStore &shared();
    // The service deployment whose GFN credential the shared store keeps (see
    // KeychainCredentialStore::scopedService); set before the first use of shared().
    static void setSharedCredentialScope(QString scope);

    [[nodiscard]] const std::optional<QString> &cacheDirectory() const { return m_cacheDirectory; }

    // ---- Credentials and resets ----
    [[nodiscard]] std::uint64_t authCredentialResetGeneration() const override;
    [[nodiscard]] std::uint64_t xboxAuthCredentialResetGeneration() const override;
    QCoro::Task<QJsonObject> loadAuthSession() override;
    QCoro::Task<> saveAuthSession(json::OrderedJsonValue session, std::uint64_t generation,
                                  std::uint64_t resetGeneration) override;
    QCoro::Task<> deleteAuthSession(std::uint64_t generation, std::uint64_t resetGeneration) override;
    QCoro::Task<QJsonObject> loadXboxAuthSession() override;
    QCoro::Task<> saveXboxAuthSession(QJsonObject session, std::uint64_t generation,
                                      std::uint64_t resetGeneration) override;
    QCoro::Task<> deleteXboxAuthSession(std::uint64_t generation, std::uint64_t resetGeneration) override;
    void observeXboxAuthCredentialReset(QObject *context, std::function<void()> observer) override;

    // Drops GFN's cached data (not its credential); returns the cache files it could not remove.
    QCoro::Task<QStringList> clearGFNCaches(CloudGamingProvider provider);
    // Removes one service's preferences and credential; never fails.
    QCoro::Task<ProviderDataReset> resetProviderData(CloudGamingProvider provider);

    // ---- Preferences and small caches ----
    void save(QJsonValue value, QString key) override;
    QCoro::Task<GamesSnapshot> loadGamesSnapshot(std::optional<QString> accountScope) override;
    void saveLastSession(std::optional<QJsonObject> record) override;
    void saveScopedValue(QJsonValue value, QString key, std::optional<QString> accountScope) override;
    // The stored settings when they decode, else the defaults.
    [[nodiscard]] XboxCloudStreamSettings loadXboxStreamSettings() const;

    QCoro::Task<std::optional<CloudGamingProvider>> loadProviderSelection() override;
    QCoro::Task<bool> hasStoredProviderSelection() override;
    QCoro::Task<> saveProviderSelection(std::optional<CloudGamingProvider> provider,
                                        std::uint64_t generation) override;

    QCoro::Task<CloudCatalogActivityLease> loadCatalogActivity(QString activityScope) override;
    QCoro::Task<bool> saveCatalogActivity(CloudCatalogActivityLease lease, QString activityScope) override;
    QCoro::Task<> removeCatalogActivity(QString activityScope) override;

    // ---- Cache files ----
    [[nodiscard]] std::optional<QString> catalogCacheURL(const QString &localeCode,
                                                         const std::optional<QString> &vpcId) const;
    [[nodiscard]] std::optional<QString> gameMetadataCacheURL(const QString &localeCode, const QString &vpcId) const;
    [[nodiscard]] std::optional<QString> libraryCacheURL(const QString &accountScope) const;

    QCoro::Task<std::optional<QJsonArray>> loadCatalogGames(QString localeCode, std::optional<QString> vpcId) override;
    QCoro::Task<> saveCatalogGames(QJsonArray games, QString localeCode, std::optional<QString> vpcId) override;
    QCoro::Task<QJsonArray> loadLibraryGames(QString accountScope) override;
    QCoro::Task<> saveLibraryGames(QJsonArray games, QString accountScope) override;
    QCoro::Task<> saveCatalogSnapshot(QJsonArray games, QString localeCode, std::optional<QString> vpcId,
                                      std::uint64_t generation) override;
    QCoro::Task<> saveLibrarySnapshot(QJsonArray games, std::optional<QString> accountScope,
                                      std::uint64_t generation) override;
    QCoro::Task<> saveOwnershipCaches(QJsonArray libraryGames, std::optional<QJsonArray> catalogGames,
                                      std::optional<QString> accountScope, QString localeCode,
                                      std::optional<QString> vpcId, std::uint64_t generation) override;
    QCoro::Task<> removeLegacyCacheFiles() override;

    QCoro::Task<GameMetadataCacheRead> loadGameMetadata(QString localeCode, QString vpcId) override;
    QCoro::Task<> saveGameMetadata(GameMetadataEntries entries, QString localeCode, QString vpcId,
                                   QDateTime notBefore, int limit, std::uint64_t generation) override;

    // The counters, for tests and diagnostics.
    [[nodiscard]] std::uint64_t ownershipCacheGeneration() const { return m_ownershipCacheGeneration; }
    [[nodiscard]] std::uint64_t gameMetadataCacheGeneration() const override { return m_gameMetadataCacheGeneration; }
    [[nodiscard]] std::uint64_t authCredentialGeneration() const { return m_authCredentialGeneration; }
    [[nodiscard]] std::uint64_t xboxAuthCredentialGeneration() const { return m_xboxAuthCredentialGeneration; }
    [[nodiscard]] std::uint64_t cloudCatalogActivityGeneration() const { return m_cloudCatalogActivityGeneration; }

Q_SIGNALS:
    // A reset of the Xbox service's data has begun: its credential is on its way out.
    void xboxAuthCredentialReset();

private:
    [[nodiscard]] std::optional<QJsonValue> readJson(const QString &key) const;
    [[nodiscard]] std::optional<QJsonObject> readObject(const QString &key, const StoredRecordChecks::Check &check) const;
    [[nodiscard]] std::optional<QJsonValue> readScoped(const QString &key, const std::optional<QString> &scope) const;
    [[nodiscard]] std::optional<CacheFileDirectory> directory() const;
    // Runs file work on the store's thread, after all file work asked for before it.
    template <typename F>
    auto onFileQueue(F work)
    {
        return m_fileQueue->run(std::move(work));
    }
    // The generation-checked write or (without `prepare`) removal of one service's credential,
    // in its turn: dropped silently when a reset happened since the caller read
    // `resetGeneration`, or when a newer credential generation already wrote.
    QCoro::Task<> checkedCredentialWrite(CloudCredentialNamespace credential, std::uint64_t generation,
                                         std::uint64_t resetGeneration, std::function<QByteArray()> prepare);
    // PersistenceError without a folder, JSONEncodeError without bytes, CacheFileWriteError.
    QCoro::Task<> writeCacheFile(QString name, std::optional<QByteArray> bytes);

    std::shared_ptr<PreferencesStore> m_preferences;
    std::optional<QString> m_cacheDirectory;
    std::shared_ptr<SecureCredentialStore> m_credentialStore;
    std::shared_ptr<SecureCredentialStore> m_xboxCredentialStore;
    StoredRecordChecks m_checks;
    std::unique_ptr<SerialQueue> m_fileQueue;
    OperationTurns m_credentialTurns;

    std::uint64_t m_gameMetadataCacheGeneration = 0;
    std::uint64_t m_ownershipCacheGeneration = 0;
    std::uint64_t m_authCredentialGeneration = 0;
    std::uint64_t m_xboxAuthCredentialGeneration = 0;
    std::uint64_t m_cloudGamingProviderGeneration = 0;
    std::uint64_t m_cloudCatalogActivityGeneration = 0;
    // The only state read from other threads (a renewal capturing the reset generation).
    GenerationCounter m_gfnCredentialResets;
    GenerationCounter m_xboxCredentialResets;
};

} // namespace veltrana
