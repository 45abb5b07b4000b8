#pragma once

#include "VeltranaPhone/gfn/artwork/ArtworkTypes.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <map>
#include <memory>
#include <vector>

namespace veltrana {

class ArtworkImagePipeline;

// Warms the pipeline's cache ahead of display with a bounded number of loads at a time, oldest
// request first. The shell's memory life-cycle coordinator suspends, resumes and empties it; a
// prefetched image only lands in the pipeline's cache. Main-thread only.
class ArtworkPrefetcher : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QString key;
        QUrl url;
    };

    ~ArtworkPrefetcher() override;

    // Queues `url` unless its key is queued, running or already prefetched.
    void prefetch(const QString &key, const QUrl &url);
    void startPendingTasks();
    void resume();
    // Cancels every running prefetch and forgets every request; a suspension stays as it is.
    void cancelAll();

    [[nodiscard]] bool isSuspended() const { return m_isSuspended; }
    [[nodiscard]] bool isRequested(const QString &key) const { return m_requested.contains(key); }
    [[nodiscard]] qsizetype requestedCount() const { return m_requested.size(); }
    [[nodiscard]] qsizetype activeCount() const { return qsizetype(m_activeTasks.size()); }
    [[nodiscard]] virtual qsizetype waitingCount() const = 0;

protected:
    ArtworkPrefetcher(int limit, qint64 maxPixelSize, ArtworkImagePipeline *pipeline, QObject *parent);

    [[nodiscard]] virtual bool hasWaiting() const = 0;
    [[nodiscard]] virtual Request takeNext() = 0;
    virtual void afterStarting() {}
    virtual void forgetWaiting() = 0;

    QList<Request> m_pending;
    QSet<QString> m_requested;
    bool m_isSuspended = false;

private:
    struct ActiveTask
    {
        quint64 id = 0;
        std::shared_ptr<CancellationSource> cancel;
    };

    static QCoro::Task<> run(QPointer<ArtworkPrefetcher> self, QPointer<ArtworkImagePipeline> pipeline, quint64 id,
                             Request request, qint64 maxPixelSize, CancellationToken token);
    void finish(quint64 id, const QString &key, bool done);

    int m_limit;
    qint64 m_maxPixelSize;
    QPointer<ArtworkImagePipeline> m_pipeline;
    std::map<QString, ActiveTask> m_activeTasks;
    quint64 m_taskCounter = 0;
};

// Hero banners at 1920 pixels, two at a time.
class HeroArtPrefetcher final : public ArtworkPrefetcher
{
    Q_OBJECT

public:
    // `pipeline` absent: the shared one.
    explicit HeroArtPrefetcher(ArtworkImagePipeline *pipeline = nullptr, QObject *parent = nullptr);
    [[nodiscard]] static HeroArtPrefetcher &shared();

    // Drops the waiting requests; the running ones are cancelled only when asked, else they
    // finish and cache normally while nothing new starts.
    void suspend(bool cancelRunning);
    [[nodiscard]] qsizetype waitingCount() const override { return m_pending.size(); }

private:
    [[nodiscard]] bool hasWaiting() const override { return !m_pending.isEmpty(); }
    [[nodiscard]] Request takeNext() override { return m_pending.takeFirst(); }
    void forgetWaiting() override { m_pending.clear(); }
};

// Box art at 640 pixels, six at a time; the queue is walked by index and emptied once every
// request has started.
class BoxArtPrefetcher final : public ArtworkPrefetcher
{
    Q_OBJECT

public:
    explicit BoxArtPrefetcher(ArtworkImagePipeline *pipeline = nullptr, QObject *parent = nullptr);
    [[nodiscard]] static BoxArtPrefetcher &shared();

    // Never suspends without cancelling its running prefetches.
    void suspend();
    [[nodiscard]] qsizetype waitingCount() const override { return m_pending.size() - m_nextPendingIndex; }
    [[nodiscard]] qsizetype pendingCount() const { return m_pending.size(); }
    [[nodiscard]] qsizetype nextPendingIndex() const { return m_nextPendingIndex; }

private:
    [[nodiscard]] bool hasWaiting() const override { return m_nextPendingIndex < m_pending.size(); }
    [[nodiscard]] Request takeNext() override { return m_pending.at(m_nextPendingIndex++); }
    void afterStarting() override;
    void forgetWaiting() override;

    qsizetype m_nextPendingIndex = 0;
};

} // namespace veltrana
