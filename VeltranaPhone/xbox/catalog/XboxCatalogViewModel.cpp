/*
 * Holds the state of the catalog screen for one account and turns user choices, cached snapshots
 * and fetched catalogs into presentations. load() and fetch() hand a snapshot to applyCatalog();
 * this and each change of choice lead to present(), whose result applyPresentation() publishes
 * property by property. Work that resumes after a wait checks a QPointer and usually a generation
 * number taken at the start, so late results are dropped; cancelRefresh() retires loads, fetches
 * and builds by raising those numbers. Favourites and recent titles are read and saved separately,
 * with saves chained in order.
 */
#include "VeltranaPhone/xbox/catalog/XboxCatalogViewModel.h"

#include <QPointer>

namespace veltrana::xbox {

XboxCatalogViewModel::XboxCatalogViewModel(Collaborators collaborators, QObject *parent)
    : QObject(parent), m_collaborators(std::move(collaborators))
{
}

// The QObject part still exists here, so a signal from cancelRefresh() can go out. Coroutines that
// resume later find their QPointer null.
XboxCatalogViewModel::~XboxCatalogViewModel()
{
    cancelRefresh();
}

// An equal value emits nothing. The field is written before the signal, so a slot that reads it
// back gets the new value.
template <typename T>
void XboxCatalogViewModel::assign(T &field, const T &value, Property property)
{
    if (field == value)
        return;
    field = value;
    emit propertyChanged(property);
}

// Library and browse each keep their own search text, sort order, filters and item limit, so
// switching scope brings back the earlier choices. The three accessors below select in the same
// way.
const QString &XboxCatalogViewModel::searchText(XboxCatalogScope scope) const
{
    return scope == XboxCatalogScope::library ? m_librarySearchText : m_browseSearchText;
}

XboxCatalogSortOrder XboxCatalogViewModel::sortOrder(XboxCatalogScope scope) const
{
    return scope == XboxCatalogScope::library ? m_librarySortOrder : m_browseSortOrder;
}

const XboxCatalogFilterState &XboxCatalogViewModel::filterState(XboxCatalogScope scope) const
{
    return scope == XboxCatalogScope::library ? m_libraryFilterState : m_browseFilterState;
}

qint64 XboxCatalogViewModel::visibleItemLimit(XboxCatalogScope scope) const
{
    return scope == XboxCatalogScope::library ? m_libraryVisibleItemLimit : m_browseVisibleItemLimit;
}

void XboxCatalogViewModel::setCatalogScope(XboxCatalogScope scope)
{
    assign(m_catalogScope, scope, Property::catalogScope);
    present();
}

// The scope is captured now, so text typed in the library still lands there if the user switches
// to browse during the pause.
void XboxCatalogViewModel::setSearchText(const QString &text)
{
    const quint64 generation = ++m_searchGeneration;
    SharedTask<void> debounce(debounceSearch(generation, m_catalogScope, text));
}

// Applies the text only if no newer one arrived during the pause. Typing "a" and then "ab" gives
// generations 1 and 2; when the first pause ends, 1 no longer equals 2 and "a" is dropped. Without
// a debounce collaborator the text applies at once.
QCoro::Task<> XboxCatalogViewModel::debounceSearch(quint64 generation, XboxCatalogScope scope, QString text)
{
    QPointer<XboxCatalogViewModel> self(this);
    if (m_collaborators.searchDebounce) {
        try {
            auto pause = m_collaborators.searchDebounce();
            co_await std::move(pause);
        } catch (...) {
            co_return; // a debounce that ends early (cancelled, superseded) applies nothing
        }
    }
    if (!self || generation != m_searchGeneration)
        co_return;
    if (scope == XboxCatalogScope::library)
        assign(m_librarySearchText, text, Property::librarySearchText);
    else
        assign(m_browseSearchText, text, Property::browseSearchText);
    present();
}

void XboxCatalogViewModel::setSortOrder(XboxCatalogSortOrder order)
{
    if (m_catalogScope == XboxCatalogScope::library)
        assign(m_librarySortOrder, order, Property::librarySortOrder);
    else
        assign(m_browseSortOrder, order, Property::browseSortOrder);
    present();
}

void XboxCatalogViewModel::setFilterState(const XboxCatalogFilterState &state)
{
    if (m_catalogScope == XboxCatalogScope::library)
        assign(m_libraryFilterState, state, Property::libraryFilterState);
    else
        assign(m_browseFilterState, state, Property::browseFilterState);
    present();
}

// Raises the limit of the current scope by one page and rebuilds. The limit may pass the number of
// titles, since the worker's build() clamps it.
void XboxCatalogViewModel::showMoreItems()
{
    qint64 &limit = m_catalogScope == XboxCatalogScope::library ? m_libraryVisibleItemLimit : m_browseVisibleItemLimit;
    limit += defaultVisibleItemLimit;
    present();
}

// Made on first use and made anew after cancelRefresh() has dropped it. The result is null when
// there is no factory or the factory returns null, so callers must test it.
std::shared_ptr<XboxCatalogClient> XboxCatalogViewModel::client()
{
    if (!m_client && m_collaborators.makeClient)
        m_client = m_collaborators.makeClient();
    return m_client;
}

XboxCatalogCacheKey XboxCatalogViewModel::cacheKey(std::optional<QString> market) const
{
    // Keyed by the account's activity scope: the account manager removes the account's snapshots
    // under the same value when the account goes.
    return {xboxCloudGamingProviderIdentifier, m_collaborators.account.activityScopeIdentifier,
            m_collaborators.localeIdentifier, std::move(market)};
}

// Shows a cached snapshot first, even a stale one, and fetches only when it is missing or not
// fresh. Both generations are copied before the first wait, so a cancelRefresh() during any wait
// makes the rest of this load lapse.
QCoro::Task<> XboxCatalogViewModel::load()
{
    QPointer<XboxCatalogViewModel> self(this);
    const quint64 loadGeneration = m_loadGeneration;
    const quint64 refreshGeneration = m_refreshGeneration;
    const auto current = [&] {
        return self && loadGeneration == m_loadGeneration && refreshGeneration == m_refreshGeneration;
    };
    ensureActivityLoaded();
    const auto catalogClient = client();
    if (!catalogClient) {
        assign(m_phase, LoadPhase::failed, Property::phase);
        co_return;
    }
    // Only an empty screen goes to loading; titles already held stay in the loaded phase while a
    // reload runs.
    if (m_allItems.empty())
        assign(m_phase, LoadPhase::loading, Property::phase);

    std::optional<XboxCatalogSnapshot> cached;
    try {
        auto marketTask = catalogClient->catalogMarket(m_collaborators.account);
        const std::optional<QString> market = co_await std::move(marketTask);
        if (!current())
            co_return;
        auto cachedTask = m_collaborators.cache->snapshot(cacheKey(market));
        cached = co_await std::move(cachedTask);
    } catch (...) {
        // No market, no cache read: the fetch below decides.
    }
    // Needed again although the try block has a check: the cache read suspends after it, and a
    // failed request also arrives here.
    if (!current())
        co_return;
    if (cached) {
        applyCatalog(*cached);
        assign(m_phase, LoadPhase::loaded, Property::phase);
        // The age is in seconds. With an interval of 300, a snapshot aged 120 ends the load, while
        // one aged 300 is fetched again. A negative age, from a snapshot stamped later than the
        // present clock, does not count as fresh either.
        const double age = cached->fetchedAt.msecsTo(m_collaborators.now()) / 1000.0;
        if (age >= 0 && age < m_collaborators.freshnessInterval)
            co_return;
        m_needsAutomaticRevalidation = true;
    }
    auto fetching = fetch(loadGeneration, refreshGeneration);
    co_await std::move(fetching);
}

// Goes straight to the network, without the cache or the freshness test, and runs under the
// generations as they stand.
QCoro::Task<> XboxCatalogViewModel::refresh()
{
    auto fetching = fetch(m_loadGeneration, m_refreshGeneration);
    co_await std::move(fetching);
}

// Fetches, shows and then stores the catalog. The caller passes the generations, so a fetch that
// follows a cache read is still tied to the moment its load began.
QCoro::Task<> XboxCatalogViewModel::fetch(quint64 loadGeneration, quint64 refreshGeneration)
{
    QPointer<XboxCatalogViewModel> self(this);
    const auto current = [&] {
        return self && loadGeneration == m_loadGeneration && refreshGeneration == m_refreshGeneration;
    };
    const auto catalogClient = client();
    if (!catalogClient)
        co_return;
    // With titles on screen the fetch shows as a refresh; without them it is the first load and
    // drives the phase instead.
    if (!m_allItems.empty())
        assign(m_isRefreshing, true, Property::isRefreshing);
    else
        assign(m_phase, LoadPhase::loading, Property::phase);
    XboxCatalogFetch fetched;
    try {
        auto fetchTask = catalogClient->fetchCatalog(m_collaborators.account, m_collaborators.localeIdentifier);
        fetched = co_await std::move(fetchTask);
    } catch (...) {
        // A retired fetch must leave the flags alone: cancelRefresh() has already cleared
        // isRefreshing, and a newer fetch may have set it again.
        if (!current())
            co_return;
        assign(m_isRefreshing, false, Property::isRefreshing);
        // A failure never clears titles already shown; they stay and get a warning. Only an empty
        // catalog turns to failed.
        if (m_allItems.empty())
            assign(m_phase, LoadPhase::failed, Property::phase);
        else
            assign(m_showsRefreshWarning, true, Property::showsRefreshWarning);
        co_return;
    }
    if (!current())
        co_return;
    applyCatalog(fetched.snapshot);
    m_needsAutomaticRevalidation = false;
    assign(m_isRefreshing, false, Property::isRefreshing);
    assign(m_showsRefreshWarning, false, Property::showsRefreshWarning);
    assign(m_phase, LoadPhase::loaded, Property::phase);
    // Stored only after it is shown, so a slow or failing cache does not hold up the screen. The
    // key uses the market the fetch reported. Nothing after this wait touches a member, so no
    // further check is needed.
    try {
        auto storing = m_collaborators.cache->store(fetched.snapshot, cacheKey(fetched.market));
        co_await std::move(storing);
    } catch (...) {
        // The cache logs its own failures; what is shown stays.
    }
}

// The titles themselves change without a signal; the view sees them once the build started here is
// applied.
void XboxCatalogViewModel::applyCatalog(const XboxCatalogSnapshot &snapshot)
{
    m_allItems = snapshot.items;
    assign(m_catalogLastUpdatedAt, std::optional<QDateTime>(snapshot.fetchedAt), Property::catalogLastUpdatedAt);
    present();
}

// Starts a build from the present state and retires the one before it. The request carries its own
// copy of that state, because the build may run on another thread while the members change.
// Without a builder nothing is presented.
void XboxCatalogViewModel::present()
{
    if (!m_collaborators.presentationBuilder)
        return;
    const quint64 generation = ++m_presentationGeneration;
    if (m_presentationCancellation)
        m_presentationCancellation->cancel();
    m_presentationCancellation.emplace();
    XboxCatalogPresentationRequest request;
    request.items = m_allItems;
    request.favoriteIDs = m_favoriteIDs;
    request.recentlyPlayedIDs = m_recentlyPlayedIDs;
    request.scope = m_catalogScope;
    request.searchText = searchText(m_catalogScope);
    request.sortOrder = sortOrder(m_catalogScope);
    request.filterState = filterState(m_catalogScope);
    request.visibleItemLimit = visibleItemLimit(m_catalogScope);
    m_presentationTask =
        SharedTask<void>(runPresentation(generation, std::move(request), m_presentationCancellation->token()));
}

QCoro::Task<> XboxCatalogViewModel::runPresentation(quint64 generation, XboxCatalogPresentationRequest request,
                                                    CancellationToken token)
{
    QPointer<XboxCatalogViewModel> self(this);
    const auto builder = m_collaborators.presentationBuilder;
    std::optional<XboxCatalogPresentation> presentation;
    try {
        auto building = builder->buildPresentation(std::move(request), token);
        presentation = co_await std::move(building);
    } catch (...) {
        // A cancelled or failed build leaves the previous presentation in place.
        co_return;
    }
    // Cancelling alone is not enough: a build past its last check still returns a result, and the
    // generation keeps it from replacing a newer one.
    if (!self || generation != m_presentationGeneration)
        co_return;
    applyPresentation(*presentation);
}

// Signals go out one by one, so a slot can meet new values beside old ones. The presented scope is
// assigned last: when its signal fires, the other values already belong to that scope.
void XboxCatalogViewModel::applyPresentation(const XboxCatalogPresentation &presentation)
{
    assign(m_visibleItems, presentation.visibleItems, Property::visibleItems);
    assign(m_carouselItems, presentation.carouselItems, Property::carouselItems);
    assign(m_selectedRoutes, presentation.selectedRoutesByItemID, Property::selectedRoutesByItemID);
    assign(m_favoriteItems, presentation.favoriteItems, Property::favoriteItems);
    assign(m_recentlyPlayedItems, presentation.recentlyPlayedItems, Property::recentlyPlayedItems);
    assign(m_availableAccessKinds, presentation.availableAccessKinds, Property::availableAccessKinds);
    assign(m_playableAccessKinds, presentation.playableAccessKinds, Property::playableAccessKinds);
    assign(m_filterOptions, presentation.filterOptions, Property::filterOptions);
    assign(m_totalItemCount, presentation.totalItemCount, Property::totalItemCount);
    assign(m_browseFilterBaseCount, presentation.browseFilterBaseCount, Property::browseFilterBaseCount);
    assign(m_filteredItemCount, presentation.filteredItemCount, Property::filteredItemCount);
    assign(m_presentedCatalogScope, std::optional(presentation.scope), Property::presentedCatalogScope);
}

// Does nothing once the activity is loaded, while a load is running, or without persistence. After
// a failed read the first two conditions are false again, so the next load() retries.
void XboxCatalogViewModel::ensureActivityLoaded()
{
    if (m_hasLoadedActivity || m_activityLoadTask.isValid() || !m_collaborators.activityPersistence)
        return;
    auto loading = m_collaborators.activityPersistence->loadCatalogActivity(
        m_collaborators.account.activityScopeIdentifier);
    // Stored before awaitActivity() starts, because that coroutine clears the member when it is
    // done and may get there without suspending.
    m_activityLoadTask = SharedTask<CloudCatalogActivityLease>(std::move(loading));
    SharedTask<void> applying(awaitActivity(m_activityGeneration, m_activityLoadTask));
}

QCoro::Task<> XboxCatalogViewModel::awaitActivity(quint64 generation, SharedTask<CloudCatalogActivityLease> task)
{
    QPointer<XboxCatalogViewModel> self(this);
    std::optional<CloudCatalogActivityLease> lease;
    try {
        lease = co_await task;
    } catch (...) {
        // Unreadable activity reads as none; the next load tries again.
    }
    if (!self || generation != m_activityGeneration)
        co_return;
    m_activityLoadTask = {};
    if (!lease)
        co_return;
    m_hasLoadedActivity = true;
    // The generation read here is what saveActivity() must hand back with each write; until it is
    // set, nothing is saved.
    m_activityPersistenceGeneration = lease->generation;
    assign(m_favoriteIDs, lease->snapshot.favoriteIDs, Property::favoriteIDs);
    assign(m_recentlyPlayedIDs, lease->snapshot.recentlyPlayedIDs, Property::recentlyPlayedIDs);
    present();
}

// remove() tells whether the title was a favourite, so one call decides between taking it out and
// putting it in. The screen is updated before the save is awaited, and a failed save does not undo
// the change.
QCoro::Task<> XboxCatalogViewModel::toggleFavorite(QString titleID)
{
    QSet<QString> favorites = m_favoriteIDs;
    if (!favorites.remove(titleID))
        favorites.insert(titleID);
    assign(m_favoriteIDs, favorites, Property::favoriteIDs);
    present();
    auto saving = saveActivity();
    co_await std::move(saving);
}

// Moves the title to the front without duplicates: playing C after A, B, C gives C, A, B. The
// oldest entries fall off past the limit. This order is the rank that recentFirst sorts by.
QCoro::Task<> XboxCatalogViewModel::recordPlayed(QString titleID)
{
    QStringList recent = m_recentlyPlayedIDs;
    recent.removeAll(titleID);
    recent.prepend(titleID);
    while (recent.size() > recentlyPlayedLimit)
        recent.removeLast();
    assign(m_recentlyPlayedIDs, recent, Property::recentlyPlayedIDs);
    present();
    auto saving = saveActivity();
    co_await std::move(saving);
}

QCoro::Task<> XboxCatalogViewModel::saveActivity()
{
    // A write needs the generation the record was read under: without a read there is nothing
    // that may be overwritten safely.
    if (!m_collaborators.activityPersistence || !m_activityPersistenceGeneration)
        co_return;
    const auto persistence = m_collaborators.activityPersistence;
    // Taken at the time of the call, so a save that waits its turn writes the state it was asked
    // to save.
    const CloudCatalogActivityLease lease{{m_favoriteIDs, m_recentlyPlayedIDs}, *m_activityPersistenceGeneration};
    const QString scope = m_collaborators.account.activityScopeIdentifier;
    const SharedTask<void> previous = m_activitySaveTask;
    // The lambda captures nothing and takes all it needs as parameters, because parameters live in
    // the coroutine frame while captures would live in the lambda object. It never touches the
    // view model, so a write can finish after that is gone.
    auto writing = [](SharedTask<void> previous, std::shared_ptr<XboxCatalogActivityPersistence> persistence,
                      CloudCatalogActivityLease lease, QString scope) -> QCoro::Task<> {
        // Saves run one after another, so the last change is the one that stays.
        if (previous.isValid()) {
            try {
                co_await previous;
            } catch (...) {
            }
        }
        try {
            auto save = persistence->saveCatalogActivity(std::move(lease), std::move(scope));
            (void)co_await std::move(save);
        } catch (...) {
        }
    };
    m_activitySaveTask = SharedTask<void>(writing(previous, persistence, lease, scope));
    // A local handle, since a later save may replace the member during the wait.
    const SharedTask<void> mine = m_activitySaveTask;
    co_await mine;
}

// Answers from the kept details when it can, moving the title to the most recent end. Otherwise
// callers asking for the same title share one running request.
QCoro::Task<std::optional<XboxCatalogItem>> XboxCatalogViewModel::titleDetails(QString titleID)
{
    if (const auto found = m_detailItems.constFind(titleID); found != m_detailItems.constEnd()) {
        m_detailCacheOrder.removeAll(titleID);
        m_detailCacheOrder.append(titleID);
        co_return *found;
    }
    std::shared_ptr<DetailLoad> load = m_detailLoads.value(titleID);
    if (!load) {
        load = std::make_shared<DetailLoad>();
        load->token = QUuid::createUuid();
        load->task = SharedTask<std::optional<XboxCatalogItem>>(loadDetail(load->token, titleID));
        // A load that has already finished is not entered: loadDetail() removes the entry at its
        // end, so one added afterwards would stay and keep answering with the old result.
        if (!load->task.isDone())
            m_detailLoads.insert(titleID, load);
    }
    const SharedTask<std::optional<XboxCatalogItem>> task = load->task;
    co_return co_await task;
}

// A failed request gives an empty result, the same as a title without details. It is not kept, so
// the next call asks again.
QCoro::Task<std::optional<XboxCatalogItem>> XboxCatalogViewModel::loadDetail(QUuid token, QString titleID)
{
    QPointer<XboxCatalogViewModel> self(this);
    const auto catalogClient = client();
    if (!catalogClient)
        co_return std::nullopt;
    std::optional<XboxCatalogItem> detail;
    try {
        auto fetching = catalogClient->fetchTitleDetails(m_collaborators.account, titleID,
                                                         m_collaborators.localeIdentifier);
        detail = co_await std::move(fetching);
    } catch (...) {
    }
    if (!self)
        co_return detail;
    // The token tells this load from a newer one for the same title. After cancelRefresh() and a
    // second request, the old load must not remove the new entry. Those waiting still get its
    // result.
    const auto entry = m_detailLoads.value(titleID);
    if (!entry || entry->token != token)
        co_return detail; // cancelled or superseded: the result is not kept
    m_detailLoads.remove(titleID);
    if (detail)
        rememberDetail(*detail);
    co_return detail;
}

// Keeps the hash and the order list in step, oldest use first. With a capacity of 2 and the order
// A, B, adding C evicts A.
void XboxCatalogViewModel::rememberDetail(const XboxCatalogItem &item)
{
    m_detailItems.insert(item.id, item);
    m_detailCacheOrder.removeAll(item.id);
    m_detailCacheOrder.append(item.id);
    while (m_detailCacheOrder.size() > detailCacheCapacity)
        m_detailItems.remove(m_detailCacheOrder.takeFirst());
}

// Retires running loads, fetches, builds and detail requests but keeps the titles on screen. The
// counters rise and the detail entries go before cancelAll(), so a request that ends during that
// call already finds itself out of date. Dropping the client makes the next use create a new one.
void XboxCatalogViewModel::cancelRefresh()
{
    ++m_refreshGeneration;
    assign(m_isRefreshing, false, Property::isRefreshing);
    ++m_presentationGeneration;
    if (m_presentationCancellation)
        m_presentationCancellation->cancel();
    m_presentationCancellation.reset();
    m_presentationTask = {};
    // Their requests end with the client's cancelAll below; a late result finds its entry gone.
    m_detailLoads.clear();
    ++m_loadGeneration;
    m_needsAutomaticRevalidation = false;
    if (m_client)
        m_client->cancelAll();
    m_client.reset();
}

// Empties the catalog and what was presented from it. Cancelling comes first, or a late result
// could fill the fields again. The favourite and recent IDs, search texts, sort orders and filters
// stay; only the item limits return to their default. The results are cleared directly, without a
// new build.
void XboxCatalogViewModel::resetCatalogState()
{
    cancelRefresh();
    m_detailItems.clear();
    m_detailCacheOrder.clear();
    m_allItems.clear();
    assign(m_visibleItems, {}, Property::visibleItems);
    assign(m_carouselItems, {}, Property::carouselItems);
    assign(m_selectedRoutes, {}, Property::selectedRoutesByItemID);
    assign(m_presentedCatalogScope, std::optional<XboxCatalogScope>(), Property::presentedCatalogScope);
    assign(m_favoriteItems, {}, Property::favoriteItems);
    assign(m_recentlyPlayedItems, {}, Property::recentlyPlayedItems);
    assign(m_availableAccessKinds, {}, Property::availableAccessKinds);
    assign(m_playableAccessKinds, {}, Property::playableAccessKinds);
    assign(m_filterOptions, XboxCatalogFilterOptions::empty(), Property::filterOptions);
    assign(m_phase, LoadPhase::idle, Property::phase);
    assign(m_showsRefreshWarning, false, Property::showsRefreshWarning);
    assign(m_catalogLastUpdatedAt, std::optional<QDateTime>(), Property::catalogLastUpdatedAt);
    assign(m_totalItemCount, qint64(0), Property::totalItemCount);
    assign(m_browseFilterBaseCount, qint64(0), Property::browseFilterBaseCount);
    assign(m_filteredItemCount, qint64(0), Property::filteredItemCount);
    m_libraryVisibleItemLimit = defaultVisibleItemLimit;
    m_browseVisibleItemLimit = defaultVisibleItemLimit;
    m_needsAutomaticRevalidation = false;
}

// Waits for the save pending at the time of the call, whether it succeeds or not, and resets
// afterwards. The view model may be destroyed during that wait, hence the test before the reset.
QCoro::Task<> XboxCatalogViewModel::deactivateProviderMode()
{
    QPointer<XboxCatalogViewModel> self(this);
    if (const SharedTask<void> save = m_activitySaveTask; save.isValid() && !save.isDone()) {
        try {
            co_await save;
        } catch (...) {
        }
    }
    if (self)
        resetCatalogState();
}

} // namespace veltrana::xbox
