#pragma once

#include "VeltranaPhone/gfn/artwork/ArtworkTypes.h"
#include "VeltranaPhone/gfn/artwork/NewestFirstTurns.h"

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace veltrana {

class ArtworkDiskCache;
class ArtworkMemoryCache;

// The network side of artwork loads: one session per cache policy. `shared` goes through the
// fetcher's URL cache, a memory layer of 52,428,800 bytes in front of a disk cache of 209,715,200
// bytes, and answers a repeated URL from it without a round trip; `ephemeral` neither reads nor
// writes any cache or cookie. Only HTTPS URLs are fetched. Replies are read with a byte limit;
// decoding and every file of the disk cache are handled on worker threads, so the main thread
// never decodes artwork nor opens a cached file. Main-thread object.
class ArtworkImageFetcher : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 sharedMemoryCacheBytes = 52'428'800;
    static constexpr qint64 sharedDiskCacheBytes = 209'715'200;
    // Artwork is a few hundred KiB; a reply beyond this is refused rather than buffered.
    static constexpr qint64 defaultReplyByteLimit = 20 * 1024 * 1024;
    // A cached entry above the reply limit, or that is no regular file, is damaged and removed.

    struct Configuration
    {
        // Empty: the application's cache location, under "artwork".
        QString diskCacheDirectory;
        // The memory layer's budget; the shared session's unless a test makes it smaller.
        qint64 memoryCacheBytes = sharedMemoryCacheBytes;
        // Extra roots to trust (the local fake service's own authority in tests and demos).
        QList<QSslCertificate> trustedCertificates;
        qint64 replyByteLimit = defaultReplyByteLimit;
        std::chrono::milliseconds timeout = std::chrono::seconds(60);
        // Requests on the network at once, as many as a session opens to one host; the others
        // wait for a turn, the newest first.
        int concurrentRequests = 6;
    };

    explicit ArtworkImageFetcher(Configuration configuration, QObject *parent = nullptr);
    ~ArtworkImageFetcher() override;

    // The fetcher behind the shared pipeline; `configureShared` must come before its first use
    // to take effect (the application does it at start-up).
    [[nodiscard]] static ArtworkImageFetcher &shared();
    static void configureShared(Configuration configuration);

    // A loader for the pipeline; it fetches through the shared fetcher.
    [[nodiscard]] static ArtworkLoader loader(ArtworkNetworkCachePolicy policy);
    // A loader that fetches through this fetcher.
    [[nodiscard]] ArtworkLoader loaderFor(ArtworkNetworkCachePolicy policy);

    QCoro::Task<QImage> load(QUrl url, qint64 maxPixelSize, ArtworkNetworkCachePolicy policy,
                             CancellationToken token = {});

    [[nodiscard]] QNetworkAccessManager &session(ArtworkNetworkCachePolicy policy);

    // Removes every response the shared session's URL cache holds, in memory and on disk (its
    // files on a worker thread), and leaves the cache ready to take new ones. Throws an Error
    // when some file stayed.
    QCoro::Task<> clearDiskCache();

    // The byte budget of the memory layer in front of the disk cache.
    [[nodiscard]] qint64 memoryCacheBytes() const;

private:
    Configuration m_configuration;
    // Shared with the workers that read and write it, so a load may outlive the fetcher's wait.
    std::shared_ptr<const ArtworkDiskCache> m_diskCache;
    // Held by a load across its waits, as the disk cache is; read and written on the main thread.
    std::shared_ptr<ArtworkMemoryCache> m_memoryCache;
    std::unique_ptr<QNetworkAccessManager> m_shared;
    std::unique_ptr<QNetworkAccessManager> m_ephemeral;
    NewestFirstTurns m_requestTurns;
};

} // namespace veltrana
