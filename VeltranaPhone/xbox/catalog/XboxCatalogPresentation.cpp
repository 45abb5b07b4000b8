/*
 * Turns one request, a catalog plus the user's choices, into what the catalog screen shows.
 * build() narrows in stages: titles in scope, then those matching the search, then those for which
 * filteredRoute() still finds a route; the survivors are sorted and cut to the visible page. The
 * favourite and recent rows start again from the whole catalog, and the filter counts from the
 * titles in scope, so neither follows search or filters. The stages pass pointers into the
 * request's items, which must therefore outlive the build; the result holds copies. Cancellation
 * leaves by exception.
 */
#include "VeltranaPhone/xbox/catalog/XboxCatalogPresentation.h"

#include "VeltranaPhone/model/XboxTextRules.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <limits>
#include <optional>

namespace veltrana::xbox {

namespace {

constexpr qsizetype cancellationStride = 64;

// Position 0 also matches, so a non-empty loop checks at least once; over 130 titles the checks
// fall at 0, 64 and 128.
void checkCancellation(qsizetype position, const CancellationToken &cancel)
{
    if (position % cancellationStride == 0)
        cancel.throwIfCancelled();
}

bool hasPlayableRoute(const XboxCatalogItem &item)
{
    return std::any_of(item.routes.begin(), item.routes.end(), [](const auto &route) { return route.isPlayable(); });
}

// Must agree with eligibleRoutes(): a title passes here exactly when its list of library routes is
// not empty.
bool isPlayableTitle(const XboxCatalogItem &item)
{
    return !item.isTouchOnly() && hasPlayableRoute(item);
}

// Browse keeps routes that still require eligibility, and those of touch-only titles, so
// unavailable titles can be listed. The library gets playable routes only, and none for a
// touch-only title.
std::vector<XboxCloudTitleRoute> eligibleRoutes(const XboxCatalogItem &item, XboxCatalogScope scope)
{
    if (scope == XboxCatalogScope::browse)
        return item.routes;
    std::vector<XboxCloudTitleRoute> routes;
    if (item.isTouchOnly())
        return routes;
    std::copy_if(item.routes.begin(), item.routes.end(), std::back_inserter(routes),
                 [](const auto &route) { return route.isPlayable(); });
    return routes;
}

// Ordinary string order: Unicode scalars of the canonically composed text (byte order for ASCII).
bool scalarLess(const QString &a, const QString &b)
{
    // UTF-32 matters above U+FFFF: as UTF-16 surrogates such characters would sort before U+E000
    // to U+FFFF. Composing first makes two encodings of one accented letter equal.
    return a.normalized(QString::NormalizationForm_C).toUcs4() < b.normalized(QString::NormalizationForm_C).toUcs4();
}

// Playable comes first, then the access kind declared earlier in its enum, then the lower title
// ID. Reordering that enum would change which route is chosen.
bool isBetterRoute(const XboxCloudTitleRoute &candidate, const XboxCloudTitleRoute &best)
{
    if (candidate.isPlayable() != best.isPlayable())
        return candidate.isPlayable();
    if (candidate.accessKind != best.accessKind)
        return candidate.accessKind < best.accessKind;
    return scalarLess(candidate.titleID, best.titleID);
}

// One pass keeps the best route so far, and a tie leaves the earlier one. A playable freeWithAds
// route beats a standard one that requires eligibility, because playability is compared first.
std::optional<XboxCloudTitleRoute> chooseRoute(const std::vector<XboxCloudTitleRoute> &routes)
{
    if (routes.empty())
        return std::nullopt;
    const XboxCloudTitleRoute *best = &routes.front();
    for (const XboxCloudTitleRoute &route : routes) {
        if (isBetterRoute(route, *best))
            best = &route;
    }
    return *best;
}

template <typename T>
bool intersects(const std::set<T> &a, const std::set<T> &b)
{
    const bool aIsSmaller = a.size() <= b.size();
    const std::set<T> &small = aIsSmaller ? a : b;
    const std::set<T> &large = aIsSmaller ? b : a;
    return std::any_of(small.begin(), small.end(), [&large](const T &value) { return large.contains(value); });
}

// Genre keys of one build: a catalog spells the same few genres thousands of times, and folding
// each spelling once instead of at every title is most of the filter's cost.
class GenreKeys
{
public:
    // The reference points into the hash, and a later call that inserts a new spelling may move
    // the entries. Use or copy it before asking for another key.
    const QString &key(const QString &genre)
    {
        auto found = m_keys.find(genre);
        if (found == m_keys.end())
            found = m_keys.insert(genre, xboxCatalogGenreKey(genre));
        return *found;
    }

    std::set<QString> keys(const XboxCatalogItem &item)
    {
        std::set<QString> keys;
        for (const QString &genre : item.genres) {
            if (const QString &key = this->key(genre); !key.isEmpty())
                keys.insert(key);
        }
        return keys;
    }

private:
    QHash<QString, QString> m_keys;
};

// Returns the route to offer for a title, or nothing when the title is filtered out. Values within
// one filter are alternatives; separate filters must all hold. The route filters shrink one shared
// list, so a single route has to satisfy them together: two routes that each meet one filter do
// not add up.
std::optional<XboxCloudTitleRoute> filteredRoute(const XboxCatalogItem &item, const XboxCatalogPresentationRequest &request,
                                                 GenreKeys &genreKeys)
{
    const XboxCatalogFilterState &filters = request.filterState;
    if (!filters.collections.empty()
        && !(filters.collections.contains(XboxCatalogCollectionFilter::favorites)
             && request.favoriteIDs.contains(item.id)))
        return std::nullopt;

    std::vector<XboxCloudTitleRoute> routes = eligibleRoutes(item, request.scope);
    const auto keep = [&routes](auto predicate) { std::erase_if(routes, [&](const auto &r) { return !predicate(r); }); };

    // With owned selected, an owned title keeps all its routes whatever else is selected. With
    // owned alone, a title that is not owned matches neither branch below, loses every route and
    // drops out at chooseRoute().
    if (!filters.access.empty() && !(filters.access.contains(XboxCatalogAccessFilter::owned) && item.isOwned)) {
        keep([&filters](const XboxCloudTitleRoute &route) {
            return (route.accessKind == XboxCloudAccessKind::standard
                    && filters.access.contains(XboxCatalogAccessFilter::standard))
                   || (route.accessKind == XboxCloudAccessKind::freeWithAds
                       && filters.access.contains(XboxCatalogAccessFilter::freeWithAds));
        });
    }
    if (!filters.playability.empty()) {
        const bool touchOnly = item.isTouchOnly();
        // A touch-only title counts as unavailable even on a playable route, in step with the
        // counts of filterOptions().
        keep([&filters, touchOnly](const XboxCloudTitleRoute &route) {
            const auto kind = route.isPlayable() && !touchOnly ? XboxCatalogPlayabilityFilter::playable
                                                               : XboxCatalogPlayabilityFilter::unavailable;
            return filters.playability.contains(kind);
        });
    }
    // Only unplayable routes can match a reason. In the library scope, where eligibleRoutes() left
    // playable ones alone, any selected reason therefore empties the result.
    if (!filters.unavailableReasons.empty()) {
        keep([&filters](const XboxCloudTitleRoute &route) {
            return !route.isPlayable() && filters.unavailableReasons.contains(route.playabilityReason);
        });
    }
    if (!filters.inputTypes.empty() && !intersects(item.supportedInputTypes, filters.inputTypes))
        return std::nullopt;
    if (!filters.genres.empty() && !intersects(genreKeys.keys(item), filters.genres))
        return std::nullopt;
    // An empty list gives no route, so a title that came without routes is left out even when no
    // filter is set.
    return chooseRoute(routes);
}

// The comparison of names in file listings: case-insensitive, digits compared by value, in the
// user's locale. The C locale (no language set) would compare code points, so English stands in.
QCollator standardCollator()
{
    const QLocale locale;
    QCollator collator{locale.language() == QLocale::C ? QLocale(QLocale::English) : locale};
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// The item pointer is borrowed from the request, so an entry must not outlive it.
struct Entry
{
    const XboxCatalogItem *item;
    XboxCloudTitleRoute route;
};

// Entries arrive in catalog order and the sorts are stable, so titles with equal keys keep that
// order. This holds for titleZA too, which turns the comparison round instead of reversing the
// list.
void sortEntries(std::vector<Entry> &entries, const XboxCatalogPresentationRequest &request)
{
    if (request.sortOrder == XboxCatalogSortOrder::defaultOrder)
        return;
    // One collation key per title, made once: comparing keys is a byte compare, where comparing
    // titles would collate both sides again at every step of the sort.
    const QCollator collator = standardCollator();
    struct Keyed
    {
        Entry entry;
        QCollatorSortKey key;
        qint64 rank;
    };
    QHash<QString, qint64> ranks;
    if (request.sortOrder == XboxCatalogSortOrder::recentFirst) {
        // A lower position ranks higher; for a repeated ID the first position counts.
        for (qsizetype position = 0; position < request.recentlyPlayedIDs.size(); ++position) {
            if (!ranks.contains(request.recentlyPlayedIDs.at(position)))
                ranks.insert(request.recentlyPlayedIDs.at(position), position);
        }
    }
    // The largest rank puts titles missing from the recent list behind the others, ordered by
    // title. Recent IDs C, A with titles A, B, C, D give C, A, B, D.
    constexpr qint64 unranked = std::numeric_limits<qint64>::max();
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (Entry &entry : entries) {
        QCollatorSortKey key = collator.sortKey(entry.item->title);
        const qint64 rank = ranks.value(entry.item->id, unranked);
        keyed.push_back({std::move(entry), std::move(key), rank});
    }
    switch (request.sortOrder) {
    case XboxCatalogSortOrder::defaultOrder:
        break;
    case XboxCatalogSortOrder::titleAZ:
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) { return a.key.compare(b.key) < 0; });
        break;
    case XboxCatalogSortOrder::titleZA:
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) { return a.key.compare(b.key) > 0; });
        break;
    case XboxCatalogSortOrder::recentFirst:
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
            if (a.rank != b.rank)
                return a.rank < b.rank;
            return a.key.compare(b.key) < 0;
        });
        break;
    }
    for (size_t position = 0; position < keyed.size(); ++position)
        entries[position] = std::move(keyed[position].entry);
}

// Counts titles, not routes. It takes the titles in scope before search and filters, so choosing
// one filter does not change the numbers beside the others. A title with one playable route and
// one unplayable route counts under both playable and unavailable.
XboxCatalogFilterOptions filterOptions(const std::vector<const XboxCatalogItem *> &inScope,
                                       const XboxCatalogPresentationRequest &request, GenreKeys &genreKeys,
                                       const CancellationToken &cancel)
{
    XboxCatalogFilterOptions options;
    QHash<QString, qsizetype> genrePositions;
    for (qsizetype position = 0; position < std::ssize(inScope); ++position) {
        checkCancellation(position, cancel);
        const XboxCatalogItem &item = *inScope[size_t(position)];
        if (request.favoriteIDs.contains(item.id))
            ++options.favoriteCount;
        const std::vector<XboxCloudTitleRoute> routes = eligibleRoutes(item, request.scope);
        const auto anyRoute = [&routes](auto predicate) { return std::any_of(routes.begin(), routes.end(), predicate); };
        if (anyRoute([](const auto &r) { return r.accessKind == XboxCloudAccessKind::standard; }))
            ++options.standardCount;
        if (anyRoute([](const auto &r) { return r.accessKind == XboxCloudAccessKind::freeWithAds; }))
            ++options.freeWithAdsCount;
        if (item.isOwned)
            ++options.ownedCount;
        const bool touchOnly = item.isTouchOnly();
        if (!touchOnly && anyRoute([](const auto &r) { return r.isPlayable(); }))
            ++options.playableCount;
        if (touchOnly || anyRoute([](const auto &r) { return !r.isPlayable(); }))
            ++options.unavailableCount;
        for (const XboxCloudInputType type : item.supportedInputTypes) {
            if (type != XboxCloudInputType::touch)
                ++options.inputTypeCounts[type];
        }
        // Collected as a set first: two routes blocked for the same reason add one to that reason,
        // not two.
        std::set<XboxCloudRoutePlayabilityReason> reasons;
        for (const XboxCloudTitleRoute &route : routes) {
            if (!route.isPlayable())
                reasons.insert(route.playabilityReason);
        }
        for (const XboxCloudRoutePlayabilityReason reason : reasons)
            ++options.unavailableReasonCounts[reason];
        std::set<QString> seen;
        for (const QString &genre : item.genres) {
            const QString &key = genreKeys.key(genre);
            // A title that lists one genre in two spellings still counts once for its key.
            if (key.isEmpty() || !seen.insert(key).second)
                continue;
            if (const auto found = genrePositions.constFind(key); found != genrePositions.constEnd()) {
                ++options.genres[size_t(*found)].count;
            } else {
                // The size before the push is the index of the new option. Indexes survive a
                // reallocation by push_back, where pointers would not, but they hold only until
                // the sort below.
                genrePositions.insert(key, std::ssize(options.genres));
                options.genres.push_back({key, trimmedWhitespaceAndNewlines(genre), 1});
            }
        }
    }
    const QCollator collator = standardCollator();
    std::stable_sort(options.genres.begin(), options.genres.end(),
                     [&collator](const auto &a, const auto &b) { return collator.compare(a.label, b.label) < 0; });
    return options;
}

} // namespace

// The local static is built on first use, so callers may keep the reference while the program
// runs.
const XboxCatalogFilterOptions &XboxCatalogFilterOptions::empty()
{
    static const XboxCatalogFilterOptions options;
    return options;
}

// Decomposing splits an accented letter into base and mark, which lets the loop drop the mark.
// Recomposing then joins what was split without such marks, for example Hangul syllables.
// Lower-casing follows the locale, so keys made under different locales may not match.
QString xboxCatalogGenreKey(const QString &genre)
{
    const QString trimmed = trimmedWhitespaceAndNewlines(genre);
    if (trimmed.isEmpty())
        return {};
    const QLocale locale;
    // Case folding first, then the marks go: "Ação" and "ACAO" share a key.
    const QString decomposed = locale.toLower(trimmed).normalized(QString::NormalizationForm_D);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar character : decomposed) {
        if (character.category() != QChar::Mark_NonSpacing)
            folded.append(character);
    }
    return locale.toLower(folded.normalized(QString::NormalizationForm_C));
}

XboxCatalogPresentationWorker::XboxCatalogPresentationWorker()
    : m_queue(std::make_unique<SerialQueue>(QStringLiteral("com.veltrana.xbox-catalog-presentation")))
{
}

XboxCatalogPresentationWorker::~XboxCatalogPresentationWorker() = default;

// Request and token move into the job, so the pointers build() takes refer to the job's own
// request and not to anything the caller holds.
QCoro::Task<XboxCatalogPresentation> XboxCatalogPresentationWorker::buildPresentation(
    XboxCatalogPresentationRequest request, CancellationToken cancel)
{
    return m_queue->run(
        [request = std::move(request), cancel = std::move(cancel)] { return build(request, cancel); });
}

XboxCatalogPresentation XboxCatalogPresentationWorker::build(const XboxCatalogPresentationRequest &request,
                                                             const CancellationToken &cancel)
{
    cancel.throwIfCancelled();
    std::vector<const XboxCatalogItem *> all;
    all.reserve(request.items.size());
    for (qsizetype position = 0; position < std::ssize(request.items); ++position) {
        checkCancellation(position, cancel);
        all.push_back(&request.items[size_t(position)]);
    }

    std::vector<const XboxCatalogItem *> inScope;
    if (request.scope == XboxCatalogScope::browse) {
        inScope = all;
    } else {
        for (qsizetype position = 0; position < std::ssize(all); ++position) {
            checkCancellation(position, cancel);
            if (isPlayableTitle(*all[size_t(position)]))
                inScope.push_back(all[size_t(position)]);
        }
    }

    XboxCatalogPresentation result;
    for (const XboxCatalogItem *item : inScope) {
        // In browse this includes kinds whose routes are not yet playable. In the library both
        // sets come out equal, since only playable routes are eligible there.
        for (const XboxCloudTitleRoute &route : eligibleRoutes(*item, request.scope))
            result.availableAccessKinds.insert(route.accessKind);
        if (!item->isTouchOnly()) {
            for (const XboxCloudTitleRoute &route : item->routes) {
                if (route.isPlayable())
                    result.playableAccessKinds.insert(route.accessKind);
            }
        }
    }

    std::vector<const XboxCatalogItem *> searched;
    const QString needle = trimmedWhitespaceAndNewlines(request.searchText);
    if (needle.isEmpty()) {
        searched = inScope;
    } else {
        const QLocale locale;
        const QString loweredNeedle = locale.toLower(needle);
        for (qsizetype position = 0; position < std::ssize(inScope); ++position) {
            checkCancellation(position, cancel);
            const XboxCatalogItem *item = inScope[size_t(position)];
            // A plain substring match in the title. Accents count here, unlike in genre keys:
            // "acao" does not find "Ação".
            if (locale.toLower(item->title).contains(loweredNeedle))
                searched.push_back(item);
        }
    }

    GenreKeys genreKeys;
    std::vector<Entry> entries;
    for (qsizetype position = 0; position < std::ssize(searched); ++position) {
        checkCancellation(position, cancel);
        const XboxCatalogItem *item = searched[size_t(position)];
        if (auto route = filteredRoute(*item, request, genreKeys))
            entries.push_back({item, std::move(*route)});
    }

    // The sort has no check of its own, so this is the last chance to stop before it.
    cancel.throwIfCancelled();
    sortEntries(entries, request);

    for (const Entry &entry : entries) {
        // Should two entries share an ID, the one sorted first decides the route.
        if (!result.selectedRoutesByItemID.contains(entry.item->id))
            result.selectedRoutesByItemID.insert(entry.item->id, entry.route);
    }

    // Built from the whole catalog: these rows ignore scope, search and filters and ask only that
    // the title be playable. Favourites come out in catalog order, recents in the order of the
    // recent list, and a recent ID without a playable title is skipped.
    QHash<QString, const XboxCatalogItem *> playableByID;
    for (const XboxCatalogItem *item : all) {
        if (!isPlayableTitle(*item))
            continue;
        if (!playableByID.contains(item->id))
            playableByID.insert(item->id, item);
        if (request.favoriteIDs.contains(item->id))
            result.favoriteItems.push_back(*item);
    }
    for (const QString &id : request.recentlyPlayedIDs) {
        if (const auto found = playableByID.constFind(id); found != playableByID.constEnd())
            result.recentlyPlayedItems.push_back(**found);
    }

    result.filterOptions = filterOptions(inScope, request, genreKeys, cancel);

    // The last check: a cancellation after this point no longer stops the build, and a full result
    // is returned.
    cancel.throwIfCancelled();
    result.scope = request.scope;
    result.carouselItems.reserve(entries.size());
    for (const Entry &entry : entries)
        result.carouselItems.push_back(*entry.item);
    // Clamps the limit to the range from 0 to the number of entries: 50 with 30 entries shows 30,
    // and -1 shows none.
    const auto visible = std::min<qint64>(std::max<qint64>(request.visibleItemLimit, 0), std::ssize(entries));
    result.visibleItems.assign(result.carouselItems.begin(), result.carouselItems.begin() + visible);
    // Three stages of the narrowing. With 500 titles in scope, a search matching 40 and filters
    // passing 12, the counts read 500, 40 and 12.
    result.totalItemCount = std::ssize(inScope);
    result.browseFilterBaseCount = std::ssize(searched);
    result.filteredItemCount = std::ssize(entries);
    return result;
}

} // namespace veltrana::xbox
