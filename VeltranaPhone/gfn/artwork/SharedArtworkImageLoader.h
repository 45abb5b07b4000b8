#pragma once

#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/gfn/artwork/ArtworkTypes.h"

#include <QImage>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace veltrana {

class ArtworkImagePipeline;

// The shell's memory life-cycle coordinator posts this once artwork may load again (after the
// application came back, after a memory warning, or while a stream screen opens).
class ArtworkLoadingNotifier : public QObject
{
    Q_OBJECT

public:
    [[nodiscard]] static ArtworkLoadingNotifier &shared();
    void postArtworkLoadingDidResume() { emit artworkLoadingDidResume(); }

signals:
    void artworkLoadingDidResume();
};

// What an artwork view shows: asks the pipeline while active, retries a failed load twice after
// about 0.35 s and 0.7 s (±20 %), and reloads on the resume notice while it has no image. A
// refusal or cancellation keeps it loading (the placeholder shimmers on). Main-thread only.
class SharedArtworkImageLoader : public QObject
{
    Q_OBJECT

public:
    enum class LoadState { loading, loaded, failed };
    Q_ENUM(LoadState)

    struct Dependencies
    {
        ArtworkImagePipeline *pipeline = nullptr; // absent: the shared pipeline
        SleepFunction sleep; // absent: the system's monotonic sleep
        std::function<double()> jitter; // uniform in [0.8, 1.2]; absent: a random draw
        ArtworkLoadingNotifier *notifier = nullptr; // absent: the shared one
    };

    explicit SharedArtworkImageLoader(Dependencies dependencies, QObject *parent = nullptr);
    ~SharedArtworkImageLoader() override;

    // Changing any of these restarts the load while active.
    void setUrlString(const QString &urlString);
    void setMaxPixelSize(qint64 maxPixelSize);
    void setNetworkCachePolicy(ArtworkNetworkCachePolicy policy);
    // The view appeared (true) or disappeared (false).
    void setActive(bool active);

    [[nodiscard]] const QImage &image() const { return m_image; }
    [[nodiscard]] LoadState loadState() const { return m_loadState; }
    [[nodiscard]] qint64 reloadGeneration() const { return m_reloadGeneration; }
    // policy#url#size#reloadGeneration: the load restarts whenever it changes.
    [[nodiscard]] QString loadIdentity() const;

signals:
    void imageChanged();
    void loadStateChanged();

private:
    static QCoro::Task<> run(QPointer<SharedArtworkImageLoader> self, CancellationToken token);
    void restart();
    void onResume();
    void setImage(QImage image);
    void setLoadState(LoadState state);

    Dependencies m_dependencies;
    QString m_urlString;
    qint64 m_maxPixelSize = 640;
    ArtworkNetworkCachePolicy m_policy = ArtworkNetworkCachePolicy::shared;
    bool m_active = false;
    QImage m_image;
    LoadState m_loadState = LoadState::loading;
    qint64 m_reloadGeneration = 0;
    std::unique_ptr<CancellationSource> m_task;
};

} // namespace veltrana
