#pragma once

#include "VeltranaPhone/core/RequiredHooks.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/gfn/catalog/CatalogQueries.h"
#include "VeltranaPhone/gfn/catalog/CatalogReplies.h"
#include "VeltranaPhone/gfn/catalog/GamesCatalogClient.h"
#include "VeltranaPhone/gfn/catalog/GamesClientConfiguration.h"
#include "VeltranaPhone/net/HTTPTransport.h"
#include "VeltranaPhone/storage/GameMetadataCacheStore.h"

#include <QJsonObject>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace veltrana {

// The GFN catalog client: the paged GraphQL browse of the catalog and the library (with its
// page-size and schema fallbacks), one game's details and availability, library changes, the
// descriptive metadata with its cache, the public game list and the VPC identifier. It keeps no
// state between calls, so operations may overlap. Main thread.
class GamesClient final : public QObject, public GamesCatalogClient
{
    Q_OBJECT

public:
    using LocaleCodeFunction = std::function<QString()>;

    static constexpr int largePageSize = 500;
    static constexpr int smallPageSize = 200;
    static constexpr int catalogPageLimit = 15;
    static constexpr int libraryPageLimit = 10;
    static constexpr int metadataChunkSize = 40;
    static constexpr int metadataCacheLimit = 2000;
    static constexpr std::chrono::seconds metadataRetention{2592000};
    static constexpr std::chrono::seconds metadataRefreshAge{86400};
    static constexpr std::chrono::seconds missingMetadataRefreshAge{3600};
    static constexpr std::chrono::seconds requestTimeout{60};

    struct Dependencies
    {
        // Both required: without the store a library would load without its games' metadata.
        std::shared_ptr<HTTPTransport> transport;
        std::shared_ptr<GameMetadataCacheStore> metadataCache;
        // Optional: the system clock and random UUIDs when empty.
        NowFunction now;
        UUIDFunction uuid;
        // "locale" of every GraphQL request ("en_US"); defaults to the user's current locale.
        LocaleCodeFunction localeCodeProvider;
        // The public list's locale ("en-US"); defaults to the user's current locale.
        LocaleCodeFunction listLocaleCodeProvider;

        [[nodiscard]] RequiredHooks requiredHooks() const;
    };

    // Throws MissingHookError when a required dependency is unset.
    GamesClient(GamesClientConfiguration configuration, Dependencies dependencies, QObject *parent = nullptr);

    // The service locale code of the user's current locale ("en_US"), taken anew on each call.
    [[nodiscard]] static QString currentLocaleCode();

    QCoro::Task<QList<GameInfo>> fetchCatalog(QString token, QString baseURL, std::optional<QString> vpcId,
                                              CancellationToken cancellation = {}) override;
    QCoro::Task<QList<GameInfo>> fetchLibrary(QString token, QString baseURL, std::optional<QString> vpcId,
                                              CancellationToken cancellation = {}) override;
    QCoro::Task<std::optional<GameInfo>> fetchAppData(QString token, QString appId, QString baseURL,
                                                      std::optional<QString> vpcId,
                                                      CancellationToken cancellation = {}) override;
    QCoro::Task<QString> setVariantOwned(QString token, QString variantId, bool owned,
                                         CancellationToken cancellation = {}) override;
    QCoro::Task<QMap<QString, GFNGameAvailability>> fetchAvailability(QString token, QString appId, QString baseURL,
                                                                      std::optional<QString> vpcId,
                                                                      CancellationToken cancellation = {}) override;

    // A search of the catalog by text, relevance first (same fallbacks as the catalog).
    QCoro::Task<QList<GameInfo>> searchCatalog(QString token, QString searchText, QString baseURL,
                                               std::optional<QString> vpcId, CancellationToken cancellation = {});

    // Page size 500, then once 200 after an empty result or a 4xx other than 401/403; on a schema
    // error the whole ladder again without the part the service does not know.
    QCoro::Task<QList<GameInfo>> browseCatalogWithFallback(QString token, QString vpcId, QString localeCode,
                                                           QJsonObject filters, std::optional<QString> searchText,
                                                           int pageLimit, BrowseQueryForm form,
                                                           CancellationToken cancellation = {});
    QCoro::Task<QList<GameInfo>> browseCatalog(QString token, QString vpcId, QString localeCode, QJsonObject filters,
                                               std::optional<QString> searchText, int pageLimit, int pageSize,
                                               BrowseQueryForm form, CancellationToken cancellation = {});

    // The games with cached or freshly fetched metadata laid over them, in their order.
    QCoro::Task<QList<GameInfo>> loadMetadata(QString token, QString vpcId, QString localeCode,
                                              std::uint64_t generation, QList<GameInfo> games,
                                              CancellationToken cancellation = {});
    QCoro::Task<QList<AppData>> fetchPersistedAppMetadata(QString token, QStringList appIds, QString vpcId,
                                                          QString localeCode, CancellationToken cancellation = {});

    // The given identifier when non-empty, else the server information's, else "GFN-PC". Never fails.
    QCoro::Task<QString> resolveVpcId(std::optional<QString> vpcId, QString token, QString baseURL,
                                      CancellationToken cancellation = {});
    // The server information's non-empty "serverId", else "GFN-PC".
    QCoro::Task<QString> fetchServerInfo(QString token, QString baseURL, CancellationToken cancellation = {});
    QCoro::Task<QList<GameInfo>> fetchPublicGameList(CancellationToken cancellation = {});

    // {"variants": {"gfn": {"library": {"status": {"notEquals": "NOT_OWNED"}}}}}
    [[nodiscard]] static QJsonObject libraryFilter();
    [[nodiscard]] const GamesClientConfiguration &configuration() const { return m_configuration; }

private:
    // The bounded read every request goes through; a reply past the limit is GamesError fetchFailed.
    QCoro::Task<HTTPResult> send(HTTPRequest request, CancellationToken cancellation);
    [[nodiscard]] HTTPRequest graphQLRequest(const QString &token, const QString &query, const QJsonObject &variables) const;
    [[nodiscard]] QUrl persistedMetadataURL(const QStringList &appIds, const QString &vpcId, const QString &localeCode) const;

    GamesClientConfiguration m_configuration;
    std::shared_ptr<HTTPTransport> m_transport;
    std::shared_ptr<GameMetadataCacheStore> m_metadataCache;
    NowFunction m_now;
    UUIDFunction m_uuid;
    LocaleCodeFunction m_localeCodeProvider;
    LocaleCodeFunction m_listLocaleCodeProvider;
};

// Reply checks shared by the operations: 401 is unauthorized; any other status but 200 (or a
// reply that is not HTTP) is fetchFailed with the body described for logs.
void checkCatalogReply(const HTTPResult &result);

} // namespace veltrana
