#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/Worker.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogModels.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

// What the Xbox catalog screen shows for one set of choices: scope, search, sort and filters turn
// the catalog into the visible page, the chosen route per title, the favourite and recent rows and
// the counts of the filter sheet.
namespace veltrana::xbox {

enum class XboxCatalogScope { library, browse };
enum class XboxCatalogSortOrder { defaultOrder, titleAZ, titleZA, recentFirst };
enum class XboxCatalogCollectionFilter { favorites };
enum class XboxCatalogAccessFilter { standard, freeWithAds, owned };
enum class XboxCatalogPlayabilityFilter { playable, unavailable };

inline constexpr std::array allXboxCatalogSortOrders{XboxCatalogSortOrder::defaultOrder, XboxCatalogSortOrder::titleAZ,
                                                     XboxCatalogSortOrder::titleZA, XboxCatalogSortOrder::recentFirst};
inline constexpr std::array allXboxCatalogAccessFilters{XboxCatalogAccessFilter::standard,
                                                        XboxCatalogAccessFilter::freeWithAds,
                                                        XboxCatalogAccessFilter::owned};
inline constexpr std::array allXboxCatalogPlayabilityFilters{XboxCatalogPlayabilityFilter::playable,
                                                             XboxCatalogPlayabilityFilter::unavailable};

// Each set empty when its filter is off.
struct XboxCatalogFilterState
{
    std::set<XboxCatalogCollectionFilter> collections;
    std::set<XboxCatalogAccessFilter> access;
    std::set<XboxCatalogPlayabilityFilter> playability;
    std::set<XboxCloudRoutePlayabilityReason> unavailableReasons;
    std::set<XboxCloudInputType> inputTypes;
    std::set<QString> genres; // genre keys (xboxCatalogGenreKey)

    friend bool operator==(const XboxCatalogFilterState &, const XboxCatalogFilterState &) = default;
};

struct XboxCatalogGenreFilterOption
{
    QString id;    // the genre key
    QString label; // the genre as first spelled in the catalog, trimmed
    qint64 count = 0;

    friend bool operator==(const XboxCatalogGenreFilterOption &, const XboxCatalogGenreFilterOption &) = default;
};

struct XboxCatalogFilterOptions
{
    std::vector<XboxCatalogGenreFilterOption> genres;
    std::map<XboxCloudInputType, qint64> inputTypeCounts;
    qint64 favoriteCount = 0;
    qint64 standardCount = 0;
    qint64 freeWithAdsCount = 0;
    qint64 ownedCount = 0;
    qint64 playableCount = 0;
    qint64 unavailableCount = 0;
    std::map<XboxCloudRoutePlayabilityReason, qint64> unavailableReasonCounts;

    static const XboxCatalogFilterOptions &empty();

    friend bool operator==(const XboxCatalogFilterOptions &, const XboxCatalogFilterOptions &) = default;
};

struct XboxCatalogPresentationRequest
{
    std::vector<XboxCatalogItem> items;
    QSet<QString> favoriteIDs;
    QStringList recentlyPlayedIDs;
    XboxCatalogScope scope = XboxCatalogScope::browse;
    QString searchText;
    XboxCatalogSortOrder sortOrder = XboxCatalogSortOrder::defaultOrder;
    XboxCatalogFilterState filterState;
    qint64 visibleItemLimit = 0;
};

struct XboxCatalogPresentation
{
    XboxCatalogScope scope = XboxCatalogScope::browse;
    std::vector<XboxCatalogItem> visibleItems;
    std::vector<XboxCatalogItem> carouselItems;
    QHash<QString, XboxCloudTitleRoute> selectedRoutesByItemID;
    std::vector<XboxCatalogItem> favoriteItems;
    std::vector<XboxCatalogItem> recentlyPlayedItems;
    std::set<XboxCloudAccessKind> availableAccessKinds;
    std::set<XboxCloudAccessKind> playableAccessKinds;
    XboxCatalogFilterOptions filterOptions;
    qint64 totalItemCount = 0;
    qint64 browseFilterBaseCount = 0;
    qint64 filteredItemCount = 0;
};

// Trimmed, folded without case and diacritics in the current locale and lower-cased; empty when
// nothing is left after trimming (such a genre has no key).
[[nodiscard]] QString xboxCatalogGenreKey(const QString &genre);

// Builds presentations; the only failure is CancellationError when `cancel` fires before the
// result is assembled.
class XboxCatalogPresentationBuilding
{
public:
    virtual ~XboxCatalogPresentationBuilding() = default;
    virtual QCoro::Task<XboxCatalogPresentation> buildPresentation(XboxCatalogPresentationRequest request,
                                                                   CancellationToken cancel = {}) = 0;
};

// Pure: nothing is kept between requests. Requests run one after another on the worker's own
// queue, off the main thread, and look at the cancellation every 64 titles.
class XboxCatalogPresentationWorker final : public XboxCatalogPresentationBuilding
{
public:
    XboxCatalogPresentationWorker();
    ~XboxCatalogPresentationWorker() override;

    QCoro::Task<XboxCatalogPresentation> buildPresentation(XboxCatalogPresentationRequest request,
                                                           CancellationToken cancel = {}) override;

    // The same work, on the calling thread (for the queue and for benchmarks).
    [[nodiscard]] static XboxCatalogPresentation build(const XboxCatalogPresentationRequest &request,
                                                       const CancellationToken &cancel = {});

private:
    std::unique_ptr<SerialQueue> m_queue;
};

} // namespace veltrana::xbox
