/*
 * Turns application and stream changes into clean-up events for the artwork caches. Each
 * transition checks and updates the state flags, suspends or cancels the prefetchers at once where
 * needed, and queues a step chained to the one before it. Resuming is left to the end of a step,
 * where finishCleanupStep looks at the flags as they are by then. Prefetching thus stops
 * immediately but starts again only after the caches have been handled.
 */
#include "VeltranaPhone/ui/shell/MemoryLifecycleCoordinator.h"

#include "VeltranaPhone/core/EventLoopDrain.h"
#include "VeltranaPhone/gfn/artwork/ArtworkImagePipeline.h"
#include "VeltranaPhone/gfn/artwork/ArtworkPrefetchers.h"
#include "VeltranaPhone/gfn/artwork/SharedArtworkImageLoader.h"

#include <QLoggingCategory>

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace veltrana {

namespace {

Q_LOGGING_CATEGORY(lcMemoryLifecycle, "com.brenhallow.Veltrana2.MemoryLifecycle")

} // namespace

RequiredHooks MemoryLifecycleCoordinator::Parts::requiredHooks() const
{
    RequiredHooks hooks(QStringLiteral("MemoryLifecycleCoordinator::Parts"));
    hooks("heroPrefetcher", heroPrefetcher)("boxPrefetcher", boxPrefetcher)("applyEvent", applyEvent)(
        "postLoadingDidResume", postLoadingDidResume);
    return hooks;
}

MemoryLifecycleCoordinator::MemoryLifecycleCoordinator(Parts parts, QObject *parent)
    : QObject(parent), m_parts(std::move(parts))
{
    m_parts.requiredHooks().check();
}

MemoryLifecycleCoordinator::~MemoryLifecycleCoordinator() = default;

MemoryLifecycleCoordinator &MemoryLifecycleCoordinator::shared()
{
    // Made again if asked for once the application scope has ended.
    static QPointer<MemoryLifecycleCoordinator> instance;
    // The QPointer becomes null when the application scope deletes the object, which is what leads
    // to a new one being made.
    if (instance)
        return *instance;
    instance = [] {
        Parts parts;
        parts.heroPrefetcher = &HeroArtPrefetcher::shared();
        parts.boxPrefetcher = &BoxArtPrefetcher::shared();
        // Held weakly, so a step that runs after the pipeline has been deleted does nothing.
        QPointer<ArtworkImagePipeline> pipeline = &ArtworkImagePipeline::shared();
        parts.applyEvent = [pipeline](ArtworkMemoryEvent event) -> QCoro::Task<> {
            if (pipeline)
                pipeline->applyMemoryEvent(event);
            co_return;
        };
        parts.postLoadingDidResume = [] { ArtworkLoadingNotifier::shared().postArtworkLoadingDidResume(); };
        // Goes with the application scope, right after the shared artwork objects it drives.
        return new MemoryLifecycleCoordinator(std::move(parts), applicationScope());
    }();
    return *instance;
}

void MemoryLifecycleCoordinator::appDidBecomeActive()
{
    // The flag starts out true, so a first report of the active state queues nothing.
    if (m_isAppActive)
        return;
    m_isAppActive = true;
    // Streaming is tested first because the stream is also open then; in the other order a return
    // to a running stream would be treated as one still opening.
    enqueueCleanup(m_isStreaming    ? ArtworkMemoryEvent::streaming
                   : m_isStreamOpen ? ArtworkMemoryEvent::streamOpening
                                    : ArtworkMemoryEvent::foreground);
}

// The stream flags are left alone, so appDidBecomeActive can pick the event that fits the stream
// on return.
void MemoryLifecycleCoordinator::appDidEnterBackground()
{
    if (!m_isAppActive)
        return;
    m_isAppActive = false;
    m_parts.heroPrefetcher->suspend(true);
    m_parts.boxPrefetcher->suspend();
    enqueueCleanup(ArtworkMemoryEvent::background);
}

void MemoryLifecycleCoordinator::streamWillOpen()
{
    if (m_isStreamOpen)
        return;
    m_isStreamOpen = true;
    m_isStreaming = false;
    // Loads already running finish into the cache: the loading screen may still show them.
    m_parts.heroPrefetcher->suspend(false);
    m_parts.boxPrefetcher->suspend();
    enqueueCleanup(ArtworkMemoryEvent::streamOpening);
}

void MemoryLifecycleCoordinator::streamDidStartStreaming()
{
    // Streaming counts only after streamWillOpen, and a repeated report queues no second step.
    if (!m_isStreamOpen || m_isStreaming)
        return;
    m_isStreaming = true;
    m_parts.heroPrefetcher->suspend(true);
    m_parts.boxPrefetcher->suspend();
    enqueueCleanup(ArtworkMemoryEvent::streaming);
}

void MemoryLifecycleCoordinator::streamDidStopStreaming()
{
    if (!m_isStreamOpen || !m_isStreaming)
        return;
    // The stream screen is still open, so the prefetchers stay suspended and the state falls back
    // to the one before streaming.
    m_isStreaming = false;
    enqueueCleanup(m_isAppActive ? ArtworkMemoryEvent::streamOpening : ArtworkMemoryEvent::background);
}

void MemoryLifecycleCoordinator::streamDidClose()
{
    if (!m_isStreamOpen && !m_isStreaming)
        return;
    m_isStreamOpen = false;
    m_isStreaming = false;
    // The prefetchers are not resumed here. That happens when the foreground step ends, or after a
    // later return if the application is in the background now.
    enqueueCleanup(m_isAppActive ? ArtworkMemoryEvent::foreground : ArtworkMemoryEvent::background);
}

// Changes no flag and has no guard against repeats, so each warning cancels the queued loads and
// adds a step.
void MemoryLifecycleCoordinator::handleMemoryWarning()
{
    m_parts.heroPrefetcher->cancelAll();
    m_parts.boxPrefetcher->cancelAll();
    enqueueCleanup(ArtworkMemoryEvent::memoryWarning);
}

void MemoryLifecycleCoordinator::applyApplicationState(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        appDidBecomeActive();
        break;
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended:
        appDidEnterBackground();
        break;
    case Qt::ApplicationInactive:
        break;
    }
}

QCoro::Task<> MemoryLifecycleCoordinator::waitUntilIdle() const
{
    // Each step waits for its predecessor, so waiting for the last one covers them all. The copy
    // fixes which step that is: those queued during the wait are not included.
    const SharedTask<void> last = m_cleanupSequence;
    if (last.isValid())
        co_await last.wait();
}

void MemoryLifecycleCoordinator::enqueueCleanup(ArtworkMemoryEvent event)
{
    // Indexed by the value of the event, so the order must match the enumerators of
    // ArtworkMemoryEvent, and a new event needs an entry here.
    static constexpr const char *names[] = {"foreground", "streamOpening", "streaming", "background", "memoryWarning"};
    qCInfo(lcMemoryLifecycle).noquote() << "[Memory] artwork clean-up queued for" << names[int(event)];
    SharedTask<void> previous = m_cleanupSequence;
    // The step is static and gets its own copy of applyEvent and a weak pointer, so it can run to
    // its end even if the coordinator is deleted meanwhile.
    QCoro::Task<> step = runCleanupStep(QPointer(this), std::move(previous), m_parts.applyEvent, event);
    m_cleanupSequence = SharedTask<void>(std::move(step));
}

QCoro::Task<> MemoryLifecycleCoordinator::runCleanupStep(QPointer<MemoryLifecycleCoordinator> self,
                                                         SharedTask<void> previous,
                                                         std::function<QCoro::Task<>(ArtworkMemoryEvent)> applyEvent,
                                                         ArtworkMemoryEvent event)
{
    // The operation that queued this step returns before any cache work starts.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // A step that failed must not stop the ones after it: later events still reach the caches.
    try {
        if (previous.isValid())
            co_await previous.wait();
    } catch (...) {
    }
    // An exception from applyEvent is dropped too, so finishCleanupStep still runs and the
    // prefetchers do not stay suspended because of it.
    try {
        QCoro::Task<> applying = applyEvent(event);
        co_await std::move(applying);
    } catch (...) {
    }
    if (self)
        self->finishCleanupStep(event);
}

void MemoryLifecycleCoordinator::finishCleanupStep(ArtworkMemoryEvent event)
{
    // If the application goes to the background while a foreground step is still waiting, that
    // step ends here and resumes nothing.
    if (!m_isAppActive || m_isStreaming)
        return;
    switch (event) {
    case ArtworkMemoryEvent::memoryWarning:
        break;
    case ArtworkMemoryEvent::streamOpening:
        // The stream was closed after this step was queued, and streamDidClose has queued a later
        // step that decides instead.
        if (!m_isStreamOpen)
            return;
        break;
    case ArtworkMemoryEvent::foreground:
        // With a stream opened in the meantime the prefetchers stay suspended, but the views are
        // still told that they may load.
        if (!m_isStreamOpen) {
            m_parts.heroPrefetcher->resume();
            m_parts.boxPrefetcher->resume();
        }
        break;
    case ArtworkMemoryEvent::streaming:
    case ArtworkMemoryEvent::background:
        // Reached when the state has already moved on, for example after a quick switch to the
        // background and back. The step queued by the return sends the notice.
        return;
    }
    m_parts.postLoadingDidResume();
}

} // namespace veltrana
