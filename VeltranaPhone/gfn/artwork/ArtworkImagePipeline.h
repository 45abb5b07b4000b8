#pragma once

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/FreedMemoryReturn.h"
#include "VeltranaPhone/gfn/artwork/ArtworkTypes.h"

#include <QImage>
#include <QObject>
#include <QUrl>

#include <map>
#include <memory>
#include <optional>

namespace veltrana {

// The one place where catalog artwork is loaded and kept decoded in memory. Concurrent requests
// for one key share one load; box art and hero art have budgets of their own; memory events from
// the shell's life-cycle coordinator decide what may load and what stays cached. Main-thread
// only: every operation runs there, so the state needs no lock, while the loaders fetch and
// decode elsewhere.
class ArtworkImagePipeline : public QObject
{
    Q_OBJECT

public:
    struct CacheBudget
    {
        qint64 totalCostLimit = 0; // bytes
        qint64 countLimit = 0; // entries
        bool operator==(const CacheBudget &) const = default;
    };

    static constexpr CacheBudget defaultForegroundBoxArtBudget{100'663'296, 96};
    static constexpr CacheBudget defaultBackgroundBoxArtBudget{33'554'432, 32};
    static constexpr CacheBudget defaultHeroArtBudget{33'554'432, 4};

    struct Options
    {
        std::optional<ArtworkLoader> imageLoader;
        std::optional<ArtworkLoader> ephemeralImageLoader;
        std::optional<CacheBudget> foregroundBoxArtBudget;
        std::optional<CacheBudget> backgroundBoxArtBudget;
        std::optional<CacheBudget> heroArtBudget;
    };

    // Absent loaders are the network loaders of ArtworkImageFetcher.
    explicit ArtworkImagePipeline(Options options = {}, QObject *parent = nullptr);
    ~ArtworkImagePipeline() override;

    // Created on first use, lives as long as the application object.
    [[nodiscard]] static ArtworkImagePipeline &shared();

    // The decoded image; CancellationError when the caller's token fires, when the current memory
    // event refuses the request, or when its load was cancelled or its result may not be kept;
    // ArtworkPipelineError(insecureURL) for a URL that is not HTTPS, without a load; otherwise
    // the loader's own error.
    QCoro::Task<QImage> image(QUrl url, qint64 maxPixelSize, ArtworkNetworkCachePolicy policy,
                              CancellationToken token = {});

    void applyMemoryEvent(ArtworkMemoryEvent event);

    // Read-only views for the shell's diagnostics, tests and benchmarks.
    [[nodiscard]] ArtworkMemoryEvent memoryEvent() const { return m_memoryEvent; }
    [[nodiscard]] qint64 totalCost(ArtworkKind kind) const;
    [[nodiscard]] qint64 cachedCount(ArtworkKind kind) const;
    [[nodiscard]] bool isCached(const QString &key) const { return m_cache.contains(key); }
    [[nodiscard]] quint64 generation(ArtworkKind kind) const;
    [[nodiscard]] qsizetype inFlightCount() const { return qsizetype(m_inFlight.size()); }
    [[nodiscard]] qsizetype waiterCount(const QString &key) const;

private:
    struct CacheEntry
    {
        QImage image;
        qint64 cost = 0;
        ArtworkKind kind = ArtworkKind::boxArt;
        // Recency rank: the lowest goes first. Signed, so art nobody waits for can rank below
        // every entry somebody asked for.
        qint64 lastAccess = 0;
    };

    struct InFlightRequest
    {
        std::shared_ptr<CancellationSource> cancel;
        ArtworkKind kind = ArtworkKind::boxArt;
        quint64 generation = 0;
        std::map<quint64, AsyncResult<QImage>> waiters;
    };

    static QCoro::Task<> runLoad(QPointer<ArtworkImagePipeline> self, ArtworkLoader loader, QUrl url,
                                 qint64 maxPixelSize, QString key, quint64 generation, CancellationToken token);

    [[nodiscard]] bool admits(qint64 maxPixelSize) const;
    void startLoad(const QUrl &url, qint64 maxPixelSize, ArtworkNetworkCachePolicy policy, const QString &key,
                   ArtworkKind kind, quint64 waiterId, AsyncResult<QImage> waiter);
    void completeRequest(const QString &key, quint64 generation, qint64 maxPixelSize, const QImage &image);
    void failRequest(const QString &key, quint64 generation, std::exception_ptr error);
    void cancelWaiter(quint64 waiterId, const QString &key);
    std::optional<QImage> touchCacheEntry(const QString &key);
    // `wanted`: somebody still waits for the image. Art whose every caller left (a card scrolled
    // away) enters at the cold end, so it never pushes out art somebody asked for after it.
    void insertCacheEntry(const QImage &image, const QString &key, ArtworkKind kind, bool wanted);
    void trimCache(ArtworkKind kind, CacheBudget budget);
    [[nodiscard]] std::optional<QString> leastRecentlyUsedKey(ArtworkKind kind) const;
    void purgeCache(ArtworkKind kind);
    void cancelInFlightLoads(ArtworkKind kind);

    std::map<QString, CacheEntry> m_cache;
    std::map<ArtworkKind, qint64> m_totalCost{{ArtworkKind::boxArt, 0}, {ArtworkKind::heroArt, 0}};
    qint64 m_accessCounter = 0; // counts up for each use
    qint64 m_coldCounter = 0; // counts down for each image nobody waited for
    std::map<QString, InFlightRequest> m_inFlight;
    std::map<ArtworkKind, quint64> m_generation{{ArtworkKind::boxArt, 0}, {ArtworkKind::heroArt, 0}};
    ArtworkMemoryEvent m_memoryEvent = ArtworkMemoryEvent::foreground;
    quint64 m_waiterCounter = 0;
    ArtworkLoader m_imageLoader;
    ArtworkLoader m_ephemeralImageLoader;
    CacheBudget m_foregroundBoxArtBudget;
    CacheBudget m_backgroundBoxArtBudget;
    CacheBudget m_heroArtBudget;
    FreedMemoryReturn m_freedMemory; // for the pictures the cache lets go of
};

} // namespace veltrana
