#pragma once

#include "VeltranaPhone/core/RequiredHooks.h"
#include "VeltranaPhone/core/SharedTask.h"
#include "VeltranaPhone/gfn/artwork/ArtworkTypes.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>

namespace veltrana {

class ArtworkImagePipeline;
class BoxArtPrefetcher;
class HeroArtPrefetcher;

// Moves the artwork caches and prefetchers between their budgets as the application goes to the
// background and back and as a stream screen opens, streams and closes. Each change queues one
// clean-up step; the steps run strictly in the order queued, each after the one before it has
// finished, and read the state when they finish, not when they were queued. Main thread.
class MemoryLifecycleCoordinator final : public QObject
{
    Q_OBJECT

public:
    // All four required.
    struct Parts
    {
        HeroArtPrefetcher *heroPrefetcher = nullptr;
        BoxArtPrefetcher *boxPrefetcher = nullptr;
        // Applies one event to the artwork caches; the next step starts only once it has ended.
        std::function<QCoro::Task<>(ArtworkMemoryEvent)> applyEvent;
        // Tells the artwork views that they may load again.
        std::function<void()> postLoadingDidResume;

        [[nodiscard]] RequiredHooks requiredHooks() const;
    };

    // Throws MissingHookError when `parts` lacks a hook.
    explicit MemoryLifecycleCoordinator(Parts parts, QObject *parent = nullptr);
    ~MemoryLifecycleCoordinator() override;

    // Over the shared pipeline, prefetchers and notifier; made on first use, after
    // configureSharedArtwork(), and kept for the life of the process.
    [[nodiscard]] static MemoryLifecycleCoordinator &shared();

    void appDidBecomeActive();
    void appDidEnterBackground();
    void streamWillOpen();
    void streamDidStartStreaming();
    void streamDidStopStreaming();
    void streamDidClose();
    void handleMemoryWarning();
    // The desktop's application states: active and the hidden or suspended ones; an inactive
    // window (another one has the focus) changes nothing.
    void applyApplicationState(Qt::ApplicationState state);

    [[nodiscard]] bool isAppActive() const { return m_isAppActive; }
    [[nodiscard]] bool isStreamOpen() const { return m_isStreamOpen; }
    [[nodiscard]] bool isStreaming() const { return m_isStreaming; }
    // Ends when every step queued so far has run.
    [[nodiscard]] QCoro::Task<> waitUntilIdle() const;

private:
    static QCoro::Task<> runCleanupStep(QPointer<MemoryLifecycleCoordinator> self, SharedTask<void> previous,
                                        std::function<QCoro::Task<>(ArtworkMemoryEvent)> applyEvent,
                                        ArtworkMemoryEvent event);
    void enqueueCleanup(ArtworkMemoryEvent event);
    void finishCleanupStep(ArtworkMemoryEvent event);

    Parts m_parts;
    bool m_isAppActive = true;
    bool m_isStreamOpen = false;
    bool m_isStreaming = false;
    SharedTask<void> m_cleanupSequence;
};

} // namespace veltrana
