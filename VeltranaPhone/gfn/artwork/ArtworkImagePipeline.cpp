/*
 * Serves decoded artwork from memory and joins callers who want the same key onto one load. On a
 * miss, image() registers a waiter and startLoad records the request and launches runLoad, which
 * ends in completeRequest or failRequest. Both take the record out of the in-flight map before
 * they wake its waiters, because a resumed caller may call back in at once. applyMemoryEvent sets
 * what is admitted and cancels, trims or purges to match. A generation number per kind ties a
 * finished load to its own record, and the per-kind cost totals must change with every insertion
 * into and removal from the cache.
 */
#include "VeltranaPhone/gfn/artwork/ArtworkImagePipeline.h"

#include "VeltranaPhone/core/EventLoopDrain.h"
#include "VeltranaPhone/gfn/artwork/ArtworkImageFetcher.h"

#include <QCoreApplication>

namespace veltrana {

// The default loaders are only closures that look up the shared fetcher when called, so building a
// pipeline doesn't yet create that fetcher.
ArtworkImagePipeline::ArtworkImagePipeline(Options options, QObject *parent)
    : QObject(parent),
      m_imageLoader(options.imageLoader ? std::move(*options.imageLoader)
                                        : ArtworkImageFetcher::loader(ArtworkNetworkCachePolicy::shared)),
      m_ephemeralImageLoader(options.ephemeralImageLoader
                                 ? std::move(*options.ephemeralImageLoader)
                                 : ArtworkImageFetcher::loader(ArtworkNetworkCachePolicy::ephemeral)),
      m_foregroundBoxArtBudget(options.foregroundBoxArtBudget.value_or(defaultForegroundBoxArtBudget)),
      m_backgroundBoxArtBudget(options.backgroundBoxArtBudget.value_or(defaultBackgroundBoxArtBudget)),
      m_heroArtBudget(options.heroArtBudget.value_or(defaultHeroArtBudget))
{
}

ArtworkImagePipeline::~ArtworkImagePipeline()
{
    // Nobody may be left suspended on a pipeline that is gone.
    auto inFlight = std::move(m_inFlight);
    // A moved-from map has no guaranteed content. It must be empty before the loop, so that a load
    // ending inside cancel() finds no record to complete.
    m_inFlight.clear();
    for (auto &[key, request] : inFlight) {
        request.cancel->cancel();
        for (auto &[id, waiter] : request.waiters)
            waiter.setException(std::make_exception_ptr(CancellationError()));
    }
}

ArtworkImagePipeline &ArtworkImagePipeline::shared()
{
    // The pointer turns null when the application scope deletes the pipeline, so a later call
    // makes a new one instead of using a dead object.
    static QPointer<ArtworkImagePipeline> instance;
    if (!instance)
        instance = new ArtworkImagePipeline({}, applicationScope());
    return *instance;
}

qint64 ArtworkImagePipeline::totalCost(ArtworkKind kind) const
{
    return m_totalCost.at(kind);
}

qint64 ArtworkImagePipeline::cachedCount(ArtworkKind kind) const
{
    return std::count_if(m_cache.begin(), m_cache.end(), [kind](const auto &item) { return item.second.kind == kind; });
}

quint64 ArtworkImagePipeline::generation(ArtworkKind kind) const
{
    return m_generation.at(kind);
}

qsizetype ArtworkImagePipeline::waiterCount(const QString &key) const
{
    const auto it = m_inFlight.find(key);
    return it == m_inFlight.end() ? 0 : qsizetype(it->second.waiters.size());
}

// Decides by the last stored event alone. image() asks before it looks in the cache, so a refused
// size fails even when its picture is cached.
bool ArtworkImagePipeline::admits(qint64 maxPixelSize) const
{
    switch (m_memoryEvent) {
    case ArtworkMemoryEvent::foreground:
        return true;
    case ArtworkMemoryEvent::streamOpening:
        return maxPixelSize == 1920;
    case ArtworkMemoryEvent::streaming:
    case ArtworkMemoryEvent::background:
    case ArtworkMemoryEvent::memoryWarning:
        return false;
    }
    return false;
}

QCoro::Task<QImage> ArtworkImagePipeline::image(QUrl url, qint64 maxPixelSize, ArtworkNetworkCachePolicy policy,
                                                CancellationToken token)
{
    if (token.isCancelled() || !admits(maxPixelSize))
        throw CancellationError();
    // Refused before any loader sees it, whichever loader this pipeline was given.
    if (!isLoadableArtworkURL(url))
        throw ArtworkPipelineError(ArtworkPipelineError::Kind::insecureURL);
    const QString key = artworkCacheKey(url, maxPixelSize, policy);
    if (auto cached = touchCacheEntry(key))
        co_return *cached;

    const quint64 waiterId = ++m_waiterCounter;
    const ArtworkKind kind = artworkKind(maxPixelSize);
    // The in-flight map gets a copy while this coroutine waits on the local one; both stand for
    // the same result, which is how setting the copy wakes this caller.
    AsyncResult<QImage> waiter;
    if (auto it = m_inFlight.find(key); it != m_inFlight.end())
        it->second.waiters.emplace(waiterId, waiter);
    else
        startLoad(url, maxPixelSize, policy, key, kind, waiterId, waiter);

    // The pipeline may be destroyed during the wait, so members are reached only through this
    // pointer afterwards.
    QPointer<ArtworkImagePipeline> self = this;
    try {
        co_return co_await waiter.wait(token);
    } catch (const CancellationError &) {
        // Only this caller leaves; the load goes on for the others and for the cache.
        if (self && token.isCancelled())
            self->cancelWaiter(waiterId, key);
        throw;
    }
}

void ArtworkImagePipeline::startLoad(const QUrl &url, qint64 maxPixelSize, ArtworkNetworkCachePolicy policy,
                                     const QString &key, ArtworkKind kind, quint64 waiterId, AsyncResult<QImage> waiter)
{
    InFlightRequest request;
    request.cancel = std::make_shared<CancellationSource>();
    request.kind = kind;
    // The number current at the start is stored in the record and also handed to runLoad, and the
    // two are compared when the load ends.
    request.generation = m_generation[kind];
    request.waiters.emplace(waiterId, std::move(waiter));
    const CancellationToken loadToken = request.cancel->token();
    const quint64 generation = request.generation;
    m_inFlight[key] = std::move(request);
    // Recorded first: a loader that answers at once completes through the record just made.
    const ArtworkLoader &loader =
        policy == ArtworkNetworkCachePolicy::ephemeral ? m_ephemeralImageLoader : m_imageLoader;
    runLoad(this, loader, url, maxPixelSize, key, generation, loadToken);
}

// Static, with its parameters taken by value, because the coroutine can outlive both startLoad's
// references and the pipeline. Nobody awaits the task: every outcome, exceptions included, goes
// back through completeRequest or failRequest.
QCoro::Task<> ArtworkImagePipeline::runLoad(QPointer<ArtworkImagePipeline> self, ArtworkLoader loader, QUrl url,
                                            qint64 maxPixelSize, QString key, quint64 generation,
                                            CancellationToken token)
{
    std::optional<QImage> image;
    std::exception_ptr error;
    try {
        QImage loaded = co_await loader(url, maxPixelSize, token);
        // A loader may ignore the token and still return a picture; that counts as cancelled too.
        if (token.isCancelled())
            throw CancellationError();
        image = std::move(loaded);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    if (image)
        self->completeRequest(key, generation, maxPixelSize, *image);
    else
        self->failRequest(key, generation, error);
}

void ArtworkImagePipeline::completeRequest(const QString &key, quint64 generation, qint64 maxPixelSize,
                                           const QImage &image)
{
    // A load started at generation 3 may end after a cancellation raised the number to 4 and a new
    // request for the key was recorded. The 3 doesn't match that record's 4, so the late result
    // leaves the new waiters alone.
    auto it = m_inFlight.find(key);
    if (it == m_inFlight.end() || it->second.generation != generation)
        return; // cancelled, perhaps replaced by a newer load of the same key
    InFlightRequest request = std::move(it->second);
    m_inFlight.erase(it);

    bool keep = false;
    if (m_generation[request.kind] == generation) {
        // The event may have changed since image() admitted the load, so the rule is applied
        // again. During streamOpening only hero art of size 1920 passes; for anything else the
        // waiters get a CancellationError instead of the picture.
        keep = m_memoryEvent == ArtworkMemoryEvent::foreground
            || (m_memoryEvent == ArtworkMemoryEvent::streamOpening && request.kind == ArtworkKind::heroArt
                && maxPixelSize == 1920);
    }
    // Cached before the waiters wake, so one that asks again at once finds the picture if it fits
    // the budget. The loop below uses only locals and the argument, so resumed callers may change
    // the maps freely.
    if (keep)
        insertCacheEntry(image, key, request.kind, !request.waiters.empty());
    for (auto &[id, waiter] : request.waiters) {
        if (keep)
            waiter.setValue(image);
        else
            waiter.setException(std::make_exception_ptr(CancellationError()));
    }
}

// Every waiter gets the same exception. Nothing about the failure is remembered, so the next call
// for the key starts a new load.
void ArtworkImagePipeline::failRequest(const QString &key, quint64 generation, std::exception_ptr error)
{
    auto it = m_inFlight.find(key);
    if (it == m_inFlight.end() || it->second.generation != generation)
        return;
    InFlightRequest request = std::move(it->second);
    m_inFlight.erase(it);
    for (auto &[id, waiter] : request.waiters)
        waiter.setException(error);
}

// Takes one caller off a load without stopping it, even when no waiter is left; completeRequest
// then caches the picture as unwanted. The record or the waiter may already be gone if the load
// ended first, and then there is nothing to do.
void ArtworkImagePipeline::cancelWaiter(quint64 waiterId, const QString &key)
{
    auto it = m_inFlight.find(key);
    if (it == m_inFlight.end())
        return;
    auto waiter = it->second.waiters.find(waiterId);
    if (waiter == it->second.waiters.end())
        return;
    // Copied out and erased before it is set, since setting it can resume a caller that changes
    // the map.
    AsyncResult<QImage> removed = waiter->second;
    it->second.waiters.erase(waiter);
    removed.setException(std::make_exception_ptr(CancellationError()));
}

void ArtworkImagePipeline::applyMemoryEvent(ArtworkMemoryEvent event)
{
    // Stored before any load is cancelled, because waiters resumed below may call image() again
    // and must be judged by the new event. A memoryWarning is not stored: it clears the caches
    // once, and admission goes on by the event before it.
    if (event != ArtworkMemoryEvent::memoryWarning)
        m_memoryEvent = event;
    switch (event) {
    case ArtworkMemoryEvent::foreground:
        trimCache(ArtworkKind::boxArt, m_foregroundBoxArtBudget);
        trimCache(ArtworkKind::heroArt, m_heroArtBudget);
        break;
    // Hero loads keep running and cached box art stays; only box art still loading is dropped.
    case ArtworkMemoryEvent::streamOpening:
        cancelInFlightLoads(ArtworkKind::boxArt);
        break;
    case ArtworkMemoryEvent::streaming:
        cancelInFlightLoads(ArtworkKind::boxArt);
        cancelInFlightLoads(ArtworkKind::heroArt);
        purgeCache(ArtworkKind::heroArt);
        break;
    case ArtworkMemoryEvent::background:
        cancelInFlightLoads(ArtworkKind::boxArt);
        cancelInFlightLoads(ArtworkKind::heroArt);
        purgeCache(ArtworkKind::heroArt);
        // With the default budgets, 96 cached box art entries shrink to 32 at most, or fewer if
        // their bytes still exceed 33,554,432.
        trimCache(ArtworkKind::boxArt, m_backgroundBoxArtBudget);
        break;
    case ArtworkMemoryEvent::memoryWarning:
        cancelInFlightLoads(ArtworkKind::boxArt);
        cancelInFlightLoads(ArtworkKind::heroArt);
        purgeCache(ArtworkKind::boxArt);
        purgeCache(ArtworkKind::heroArt);
        break;
    }
}

std::optional<QImage> ArtworkImagePipeline::touchCacheEntry(const QString &key)
{
    auto it = m_cache.find(key);
    if (it == m_cache.end())
        return std::nullopt;
    // A use also lifts an entry out of the cold, negative ranks, since this counter only yields
    // positive numbers.
    it->second.lastAccess = ++m_accessCounter;
    return it->second.image;
}

void ArtworkImagePipeline::insertCacheEntry(const QImage &image, const QString &key, ArtworkKind kind, bool wanted)
{
    const CacheBudget budget = kind == ArtworkKind::heroArt ? m_heroArtBudget
        : m_memoryEvent == ArtworkMemoryEvent::background   ? m_backgroundBoxArtBudget
                                                            : m_foregroundBoxArtBudget;
    // bytesPerLine includes row padding, so this is the memory really held. A 1920 by 1080 image
    // at 4 bytes per pixel costs 8,294,400 bytes; four of them make 33,177,600 and just fit the
    // default hero budget.
    const qint64 cost = qint64(image.bytesPerLine()) * image.height();
    if (cost > budget.totalCostLimit)
        return; // handed to the waiters, never kept
    // The old cost must leave the total first, or replacing a key would count it twice.
    if (auto old = m_cache.find(key); old != m_cache.end()) {
        m_totalCost[old->second.kind] -= old->second.cost;
        m_cache.erase(old);
    }
    // Wanted images get 1, 2, 3 and so on, unwanted ones -1, -2, -3. The newest unwanted image
    // thus ranks lowest of its kind, and in a full cache the trim below removes that image itself.
    m_cache[key] = CacheEntry{image, cost, kind, wanted ? ++m_accessCounter : --m_coldCounter};
    m_totalCost[kind] += cost;
    trimCache(kind, budget);
}

void ArtworkImagePipeline::trimCache(ArtworkKind kind, CacheBudget budget)
{
    // Both limits must hold, and being exactly at a limit is allowed. Each pass removes one entry,
    // and the loop also ends when the kind has none left, whatever the budget.
    while (m_totalCost[kind] > budget.totalCostLimit || cachedCount(kind) > budget.countLimit) {
        const auto key = leastRecentlyUsedKey(kind);
        if (!key)
            return;
        auto it = m_cache.find(*key);
        if (it == m_cache.end())
            return;
        m_totalCost[kind] -= it->second.cost;
        m_cache.erase(it);
        m_freedMemory.noteFreed();
    }
}

std::optional<QString> ArtworkImagePipeline::leastRecentlyUsedKey(ArtworkKind kind) const
{
    std::optional<QString> oldest;
    qint64 oldestAccess = 0;
    for (const auto &[key, entry] : m_cache) {
        if (entry.kind != kind)
            continue;
        // The test for an empty result lets the first entry of the kind in whatever its rank;
        // compared with the initial 0, positive ranks would never be chosen.
        if (!oldest || entry.lastAccess < oldestAccess) {
            oldest = key;
            oldestAccess = entry.lastAccess;
        }
    }
    return oldest;
}

void ArtworkImagePipeline::purgeCache(ArtworkKind kind)
{
    if (std::erase_if(m_cache, [kind](const auto &item) { return item.second.kind == kind; }) > 0)
        m_freedMemory.noteFreed();
    // Every entry of the kind is gone, so the total is simply reset.
    m_totalCost[kind] = 0;
}

void ArtworkImagePipeline::cancelInFlightLoads(ArtworkKind kind)
{
    // Raised before any waiter wakes, so a request made by a resumed caller starts under the new
    // number and isn't mistaken for a cancelled one.
    ++m_generation[kind];
    std::vector<InFlightRequest> cancelled;
    for (auto it = m_inFlight.begin(); it != m_inFlight.end();) {
        if (it->second.kind == kind) {
            cancelled.push_back(std::move(it->second));
            it = m_inFlight.erase(it);
        } else {
            ++it;
        }
    }
    // Waiters resume synchronously and may ask again: finish the bookkeeping first.
    for (auto &request : cancelled) {
        request.cancel->cancel();
        for (auto &[id, waiter] : request.waiters)
            waiter.setException(std::make_exception_ptr(CancellationError()));
    }
}

} // namespace veltrana
