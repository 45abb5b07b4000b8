#pragma once

#include "VeltranaPhone/coordination/CloudGamingProviderModeLifecycle.h"
#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/SharedTask.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/storage/XboxCatalogActivityPersistence.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogCaching.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogClient.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogPresentation.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace veltrana::xbox {

// The Xbox catalog screen's state for one authorised account: the catalog titles, the
// presentation last built from them for each scope's search, sort and filters, favourites and
// recently played titles, the load and refresh state and a small cache of title details. Main
// thread. Every result is applied only while the generation of what produced it still holds, so
// a cancel or reset silences everything that was in flight.
class XboxCatalogViewModel final : public QObject, public CloudGamingProviderModeLifecycle
{
    Q_OBJECT

public:
    enum class LoadPhase { idle, loading, loaded, failed };
    Q_ENUM(LoadPhase)

    // One notification per observable property; an equal assignment announces nothing.
    enum class Property {
        visibleItems,
        carouselItems,
        selectedRoutesByItemID,
        favoriteItems,
        recentlyPlayedItems,
        favoriteIDs,
        recentlyPlayedIDs,
        availableAccessKinds,
        playableAccessKinds,
        filterOptions,
        phase,
        isRefreshing,
        showsRefreshWarning,
        catalogLastUpdatedAt,
        totalItemCount,
        browseFilterBaseCount,
        filteredItemCount,
        catalogScope,
        presentedCatalogScope,
        librarySearchText,
        browseSearchText,
        librarySortOrder,
        browseSortOrder,
        libraryFilterState,
        browseFilterState,
    };
    Q_ENUM(Property)

    static constexpr qint64 defaultVisibleItemLimit = 96;
    static constexpr qsizetype detailCacheCapacity = 32;
    static constexpr qsizetype recentlyPlayedLimit = 20;

    struct Collaborators
    {
        std::function<std::shared_ptr<XboxCatalogClient>()> makeClient;
        XboxCloudAuthorizedAccount account;
        std::shared_ptr<XboxCatalogCaching> cache;
        std::shared_ptr<XboxCatalogActivityPersistence> activityPersistence;
        std::shared_ptr<XboxCatalogPresentationBuilding> presentationBuilder;
        std::function<QCoro::Task<>()> searchDebounce;
        NowFunction now;
        double freshnessInterval = 6 * 60 * 60;
        QString localeIdentifier = QStringLiteral("en-US");
    };

    explicit XboxCatalogViewModel(Collaborators collaborators, QObject *parent = nullptr);
    ~XboxCatalogViewModel() override;

    [[nodiscard]] const std::vector<XboxCatalogItem> &visibleItems() const { return m_visibleItems; }
    [[nodiscard]] const std::vector<XboxCatalogItem> &carouselItems() const { return m_carouselItems; }
    [[nodiscard]] const QHash<QString, XboxCloudTitleRoute> &selectedRoutesByItemID() const { return m_selectedRoutes; }
    [[nodiscard]] const std::vector<XboxCatalogItem> &favoriteItems() const { return m_favoriteItems; }
    [[nodiscard]] const std::vector<XboxCatalogItem> &recentlyPlayedItems() const { return m_recentlyPlayedItems; }
    [[nodiscard]] const QSet<QString> &favoriteIDs() const { return m_favoriteIDs; }
    [[nodiscard]] const QStringList &recentlyPlayedIDs() const { return m_recentlyPlayedIDs; }
    [[nodiscard]] const std::set<XboxCloudAccessKind> &availableAccessKinds() const { return m_availableAccessKinds; }
    [[nodiscard]] const std::set<XboxCloudAccessKind> &playableAccessKinds() const { return m_playableAccessKinds; }
    [[nodiscard]] const XboxCatalogFilterOptions &filterOptions() const { return m_filterOptions; }
    [[nodiscard]] LoadPhase phase() const { return m_phase; }
    [[nodiscard]] bool isRefreshing() const { return m_isRefreshing; }
    [[nodiscard]] bool showsRefreshWarning() const { return m_showsRefreshWarning; }
    [[nodiscard]] const std::optional<QDateTime> &catalogLastUpdatedAt() const { return m_catalogLastUpdatedAt; }
    [[nodiscard]] qint64 totalItemCount() const { return m_totalItemCount; }
    [[nodiscard]] qint64 browseFilterBaseCount() const { return m_browseFilterBaseCount; }
    [[nodiscard]] qint64 filteredItemCount() const { return m_filteredItemCount; }
    [[nodiscard]] XboxCatalogScope catalogScope() const { return m_catalogScope; }
    [[nodiscard]] std::optional<XboxCatalogScope> presentedCatalogScope() const { return m_presentedCatalogScope; }
    [[nodiscard]] const QString &searchText(XboxCatalogScope scope) const;
    [[nodiscard]] XboxCatalogSortOrder sortOrder(XboxCatalogScope scope) const;
    [[nodiscard]] const XboxCatalogFilterState &filterState(XboxCatalogScope scope) const;
    [[nodiscard]] qint64 visibleItemLimit(XboxCatalogScope scope) const;
    // Every title of the catalog last applied, before scope, search and paging.
    [[nodiscard]] const std::vector<XboxCatalogItem> &allItems() const { return m_allItems; }
    [[nodiscard]] bool needsAutomaticRevalidation() const { return m_needsAutomaticRevalidation; }

    // What the screen does. Each change of scope, sort, filter or page size presents again at
    // once; a change of search text waits out the debounce first.
    void setCatalogScope(XboxCatalogScope scope);
    void setSearchText(const QString &text);
    void setSortOrder(XboxCatalogSortOrder order);
    void setFilterState(const XboxCatalogFilterState &state);
    void showMoreItems();

    // Shows the cached catalog at once and fetches a new one when there is none or it is older
    // than the freshness interval; a failed fetch over shown titles only raises the warning.
    QCoro::Task<> load();
    // Fetches now, keeping what is shown while it runs.
    QCoro::Task<> refresh();
    QCoro::Task<> toggleFavorite(QString titleID);
    QCoro::Task<> recordPlayed(QString titleID);
    // At most one load per title; finished ones are kept, least recently used dropped first.
    QCoro::Task<std::optional<XboxCatalogItem>> titleDetails(QString titleID);

    void cancelRefresh();
    void resetCatalogState();
    QCoro::Task<> deactivateProviderMode() override;

    // Test seams.
    [[nodiscard]] quint64 refreshGeneration() const { return m_refreshGeneration; }
    [[nodiscard]] quint64 presentationGeneration() const { return m_presentationGeneration; }
    [[nodiscard]] quint64 loadGeneration() const { return m_loadGeneration; }
    [[nodiscard]] bool hasClient() const { return m_client != nullptr; }

signals:
    void propertyChanged(XboxCatalogViewModel::Property property);

private:
    template <typename T>
    void assign(T &field, const T &value, Property property);

    std::shared_ptr<XboxCatalogClient> client();
    [[nodiscard]] XboxCatalogCacheKey cacheKey(std::optional<QString> market) const;
    QCoro::Task<> fetch(quint64 loadGeneration, quint64 refreshGeneration);
    void applyCatalog(const XboxCatalogSnapshot &snapshot);
    void present();
    QCoro::Task<> runPresentation(quint64 generation, XboxCatalogPresentationRequest request, CancellationToken token);
    void applyPresentation(const XboxCatalogPresentation &presentation);
    QCoro::Task<> debounceSearch(quint64 generation, XboxCatalogScope scope, QString text);
    void ensureActivityLoaded();
    QCoro::Task<> awaitActivity(quint64 generation, SharedTask<CloudCatalogActivityLease> task);
    QCoro::Task<> saveActivity();
    QCoro::Task<std::optional<XboxCatalogItem>> loadDetail(QUuid token, QString titleID);
    void rememberDetail(const XboxCatalogItem &item);

    Collaborators m_collaborators;
    std::shared_ptr<XboxCatalogClient> m_client;

    std::vector<XboxCatalogItem> m_visibleItems;
    std::vector<XboxCatalogItem> m_carouselItems;
    QHash<QString, XboxCloudTitleRoute> m_selectedRoutes;
    std::vector<XboxCatalogItem> m_favoriteItems;
    std::vector<XboxCatalogItem> m_recentlyPlayedItems;
    QSet<QString> m_favoriteIDs;
    QStringList m_recentlyPlayedIDs;
    std::set<XboxCloudAccessKind> m_availableAccessKinds;
    std::set<XboxCloudAccessKind> m_playableAccessKinds;
    XboxCatalogFilterOptions m_filterOptions;
    LoadPhase m_phase = LoadPhase::idle;
    bool m_isRefreshing = false;
    bool m_showsRefreshWarning = false;
    std::optional<QDateTime> m_catalogLastUpdatedAt;
    qint64 m_totalItemCount = 0;
    qint64 m_browseFilterBaseCount = 0;
    qint64 m_filteredItemCount = 0;
    XboxCatalogScope m_catalogScope = XboxCatalogScope::library;
    std::optional<XboxCatalogScope> m_presentedCatalogScope;
    QString m_librarySearchText;
    QString m_browseSearchText;
    XboxCatalogSortOrder m_librarySortOrder = XboxCatalogSortOrder::recentFirst;
    XboxCatalogSortOrder m_browseSortOrder = XboxCatalogSortOrder::defaultOrder;
    XboxCatalogFilterState m_libraryFilterState;
    XboxCatalogFilterState m_browseFilterState;

    std::vector<XboxCatalogItem> m_allItems;
    qint64 m_libraryVisibleItemLimit = defaultVisibleItemLimit;
    qint64 m_browseVisibleItemLimit = defaultVisibleItemLimit;
    quint64 m_presentationGeneration = 0;
    std::optional<CancellationSource> m_presentationCancellation;
    SharedTask<void> m_presentationTask;
    quint64 m_loadGeneration = 0;
    bool m_needsAutomaticRevalidation = false;
    quint64 m_refreshGeneration = 0;
    quint64 m_searchGeneration = 0;
    quint64 m_activityGeneration = 0;
    bool m_hasLoadedActivity = false;
    std::optional<std::uint64_t> m_activityPersistenceGeneration;
    SharedTask<CloudCatalogActivityLease> m_activityLoadTask;
    SharedTask<void> m_activitySaveTask;
    QHash<QString, XboxCatalogItem> m_detailItems;
    QStringList m_detailCacheOrder;
    struct DetailLoad
    {
        QUuid token;
        SharedTask<std::optional<XboxCatalogItem>> task;
    };
    QHash<QString, std::shared_ptr<DetailLoad>> m_detailLoads;
};

} // namespace veltrana::xbox
