/*
 * Runs queued image loads through the pipeline up to a limit and starts the next as one ends. A
 * request moves from `m_pending` to `m_activeTasks`, while its key stays in `m_requested` until a
 * failure, a cancel or a suspension drops it. The base class counts, starts and cancels; the
 * subclasses decide how the queue is walked and emptied. A load's end comes back through the event
 * loop to `finish`, which starts what waits.
 */
#include "VeltranaPhone/gfn/artwork/ArtworkPrefetchers.h"

#include "VeltranaPhone/core/EventLoopDrain.h"
#include "VeltranaPhone/gfn/artwork/ArtworkImagePipeline.h"

#include <QCoreApplication>

namespace veltrana {

ArtworkPrefetcher::ArtworkPrefetcher(int limit, qint64 maxPixelSize, ArtworkImagePipeline *pipeline, QObject *parent)
    : QObject(parent), m_limit(limit), m_maxPixelSize(maxPixelSize),
      m_pipeline(pipeline ? pipeline : &ArtworkImagePipeline::shared())
{
}

ArtworkPrefetcher::~ArtworkPrefetcher()
{
    for (auto &[key, task] : m_activeTasks)
        task.cancel->cancel();
}

void ArtworkPrefetcher::prefetch(const QString &key, const QUrl &url)
{
    if (m_requested.contains(key))
        return;
    // A successful load leaves its key here, so the same picture is not prefetched again until the
    // key is forgotten.
    m_requested.insert(key);
    m_pending.append({key, url});
    startPendingTasks();
}

void ArtworkPrefetcher::startPendingTasks()
{
    if (!m_isSuspended) {
        while (qsizetype(m_activeTasks.size()) < m_limit && hasWaiting()) {
            Request request = takeNext();
            ActiveTask task{++m_taskCounter, std::make_shared<CancellationSource>()};
            const CancellationToken token = task.cancel->token();
            // Recorded before `run`, whose body starts at once, up to its first suspension.
            m_activeTasks[request.key] = task;
            run(this, m_pipeline, task.id, std::move(request), m_maxPixelSize, token);
        }
    }
    afterStarting();
}

QCoro::Task<> ArtworkPrefetcher::run(QPointer<ArtworkPrefetcher> self, QPointer<ArtworkImagePipeline> pipeline,
                                     quint64 id, Request request, qint64 maxPixelSize, CancellationToken token)
{
    bool done = false;
    if (!token.isCancelled() && pipeline) {
        try {
            (void)co_await pipeline->image(request.url, maxPixelSize, ArtworkNetworkCachePolicy::shared, token);
            // An image that arrives after the cancel does not count as done.
            done = !token.isCancelled();
        } catch (...) {
            // Silent: the key is forgotten below, so a later request may try again.
        }
    }
    // Always a hop back through the event loop: a cache hit answers at once, and the bookkeeping
    // must not run inside the loop that is starting this very task.
    if (!self)
        co_return;
    QMetaObject::invokeMethod(
        self.data(), [self, id, key = request.key, done] {
            if (self)
                self->finish(id, key, done);
        },
        Qt::QueuedConnection);
}

void ArtworkPrefetcher::finish(quint64 id, const QString &key, bool done)
{
    // A task cancelled by cancelAll finds its key gone or taken by a newer prefetch of it.
    auto it = m_activeTasks.find(key);
    // With task 3 cancelled and its key prefetched again as task 4, the late finish of 3 finds id
    // 4 and leaves the entry alone.
    if (it != m_activeTasks.end() && it->second.id == id) {
        m_activeTasks.erase(it);
        if (!done)
            m_requested.remove(key);
    }
    startPendingTasks();
}

void ArtworkPrefetcher::resume()
{
    m_isSuspended = false;
    startPendingTasks();
}

void ArtworkPrefetcher::cancelAll()
{
    // `finish` is queued, so a load that ends during its cancel cannot erase from the map being
    // walked here.
    for (auto &[key, task] : m_activeTasks)
        task.cancel->cancel();
    m_activeTasks.clear();
    forgetWaiting();
    m_requested.clear();
}

HeroArtPrefetcher::HeroArtPrefetcher(ArtworkImagePipeline *pipeline, QObject *parent)
    : ArtworkPrefetcher(2, 1920, pipeline, parent)
{
}

HeroArtPrefetcher &HeroArtPrefetcher::shared()
{
    // The parent owns the instance; once it is deleted the pointer reads null instead of dangling.
    static QPointer<HeroArtPrefetcher> instance;
    if (!instance)
        instance = new HeroArtPrefetcher(nullptr, applicationScope());
    return *instance;
}

void HeroArtPrefetcher::suspend(bool cancelRunning)
{
    m_isSuspended = true;
    // Only waiting keys are forgotten here: running and finished ones still block a repeat, unless
    // `cancelAll` follows.
    for (const Request &request : std::as_const(m_pending))
        m_requested.remove(request.key);
    m_pending.clear();
    if (cancelRunning)
        cancelAll();
}

BoxArtPrefetcher::BoxArtPrefetcher(ArtworkImagePipeline *pipeline, QObject *parent)
    : ArtworkPrefetcher(6, 640, pipeline, parent)
{
}

BoxArtPrefetcher &BoxArtPrefetcher::shared()
{
    static QPointer<BoxArtPrefetcher> instance;
    if (!instance)
        instance = new BoxArtPrefetcher(nullptr, applicationScope());
    return *instance;
}

void BoxArtPrefetcher::suspend()
{
    m_isSuspended = true;
    // Empties the queue too, so a resume finds nothing left from before the suspension.
    cancelAll();
}

void BoxArtPrefetcher::afterStarting()
{
    // Started requests stay in the list until the last has started: with eight queued, six start
    // and the index is 6; after two more it is 8, and list and index begin again at 0.
    if (m_nextPendingIndex == m_pending.size()) {
        m_pending.clear();
        m_nextPendingIndex = 0;
    }
}

void BoxArtPrefetcher::forgetWaiting()
{
    m_pending.clear();
    // Reset together with the list, or `waitingCount` would turn negative.
    m_nextPendingIndex = 0;
}

} // namespace veltrana
