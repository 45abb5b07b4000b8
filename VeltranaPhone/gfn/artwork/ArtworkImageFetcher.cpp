#include "VeltranaPhone/gfn/artwork/ArtworkImageFetcher.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/EventLoopDrain.h"
#include "VeltranaPhone/core/Worker.h"
#include "VeltranaPhone/gfn/artwork/ArtworkDiskCache.h"
#include "VeltranaPhone/gfn/artwork/ArtworkMemoryCache.h"
#include "VeltranaPhone/gfn/artwork/ArtworkThumbnailDecoder.h"
#include "VeltranaPhone/net/ReplyReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QStandardPaths>

namespace veltrana {

namespace {

ArtworkImageFetcher::Configuration &sharedConfiguration()
{
    static ArtworkImageFetcher::Configuration configuration;
    return configuration;
}

} // namespace

ArtworkImageFetcher::ArtworkImageFetcher(Configuration configuration, QObject *parent)
    : QObject(parent), m_configuration(std::move(configuration)), m_requestTurns(m_configuration.concurrentRequests)
{
    QString directory = m_configuration.diskCacheDirectory;
    if (directory.isEmpty())
        directory = QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath("artwork");
    m_diskCache = std::make_shared<const ArtworkDiskCache>(directory, m_configuration.replyByteLimit, sharedDiskCacheBytes);
    m_memoryCache = std::make_shared<ArtworkMemoryCache>(m_configuration.memoryCacheBytes);
}

ArtworkImageFetcher::~ArtworkImageFetcher() = default;

ArtworkImageFetcher &ArtworkImageFetcher::shared()
{
    static QPointer<ArtworkImageFetcher> instance;
    if (!instance)
        instance = new ArtworkImageFetcher(sharedConfiguration(), applicationScope());
    return *instance;
}

void ArtworkImageFetcher::configureShared(Configuration configuration)
{
    sharedConfiguration() = std::move(configuration);
}

ArtworkLoader ArtworkImageFetcher::loader(ArtworkNetworkCachePolicy policy)
{
    return [policy](QUrl url, qint64 maxPixelSize, CancellationToken token) {
        return shared().load(std::move(url), maxPixelSize, policy, std::move(token));
    };
}

ArtworkLoader ArtworkImageFetcher::loaderFor(ArtworkNetworkCachePolicy policy)
{
    QPointer<ArtworkImageFetcher> self = this;
    return [self, policy](QUrl url, qint64 maxPixelSize, CancellationToken token) -> QCoro::Task<QImage> {
        if (!self)
            throw CancellationError();
        return self->load(std::move(url), maxPixelSize, policy, std::move(token));
    };
}

QNetworkAccessManager &ArtworkImageFetcher::session(ArtworkNetworkCachePolicy policy)
{
    if (policy == ArtworkNetworkCachePolicy::ephemeral) {
        // Made on first use; every request also opts out of caches and cookies itself.
        if (!m_ephemeral) {
            m_ephemeral = std::make_unique<QNetworkAccessManager>();
            m_ephemeral->setCache(nullptr);
        }
        return *m_ephemeral;
    }
    if (!m_shared) {
        // No network cache of Qt's own: it opens its files on the main thread. The fetcher keeps
        // the shared session's disk cache itself, on workers.
        m_shared = std::make_unique<QNetworkAccessManager>();
        m_shared->setCache(nullptr);
    }
    return *m_shared;
}

qint64 ArtworkImageFetcher::memoryCacheBytes() const
{
    return m_memoryCache->maximumTotalBytes();
}

QCoro::Task<> ArtworkImageFetcher::clearDiskCache()
{
    QPointer<ArtworkImageFetcher> self(this);
    m_memoryCache->clear();
    // Up to 200 MB of files is no work for the main thread. An entry written meanwhile is a whole
    // picture and may stay.
    // Named, not a temporary of the co_await: GCC 12 destroys a capturing temporary there twice.
    auto clear = [disk = m_diskCache] { return disk->clear(); };
    const bool removedAll = co_await runInWorker(std::move(clear));
    if (!self)
        throw CancellationError();
    if (!removedAll)
        throw Error(QStringLiteral("Unable to remove every file of the artwork cache."));
}

QCoro::Task<QImage> ArtworkImageFetcher::load(QUrl url, qint64 maxPixelSize, ArtworkNetworkCachePolicy policy,
                                              CancellationToken token)
{
    token.throwIfCancelled();
    if (!isLoadableArtworkURL(url))
        throw ArtworkPipelineError(ArtworkPipelineError::Kind::insecureURL);
    const bool sharedPolicy = policy == ArtworkNetworkCachePolicy::shared;
    const std::shared_ptr<const ArtworkDiskCache> disk = sharedPolicy ? m_diskCache : nullptr;
    const std::shared_ptr<ArtworkMemoryCache> memory = sharedPolicy ? m_memoryCache : nullptr;
    if (disk) {
        // The memory layer first, then the disk: either answers without a request, and a picture
        // read from the disk is kept in memory for the next one.
        struct Cached
        {
            QByteArray bytes;
            QImage image;
            bool fromMemory = false;
        };
        const std::optional<QByteArray> remembered = memory->read(url);
        auto lookup = [disk, url, maxPixelSize, remembered]() -> std::optional<Cached> {
            const std::optional<QByteArray> bytes = remembered ? remembered : disk->read(url);
            if (!bytes)
                return std::nullopt;
            try {
                return Cached{*bytes, decodeThumbnail(*bytes, 200, maxPixelSize), remembered.has_value()};
            } catch (const ArtworkPipelineError &) {
                disk->remove(url); // not a picture any more: fetch it again
                return std::nullopt;
            }
        };
        std::optional<Cached> cached = co_await runInWorker(std::move(lookup));
        if (!cached && remembered)
            memory->remove(url);
        else if (cached && !cached->fromMemory)
            memory->write(url, cached->bytes);
        token.throwIfCancelled();
        if (cached)
            co_return std::move(cached->image);
    }

    // A grid flicked through asks for hundreds of covers: those of the cards now on screen go out
    // before the ones scrolled past, and a request waiting here holds no reply and no buffer.
    // Every load still ends in the disk cache.
    NewestFirstTurns::Turn turn = co_await m_requestTurns.take(token);
    QNetworkRequest request(url);
    request.setTransferTimeout(int(m_configuration.timeout.count()));
    if (!m_configuration.trustedCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(tls.caCertificates() + m_configuration.trustedCertificates);
        request.setSslConfiguration(tls);
    }
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (policy == ArtworkNetworkCachePolicy::ephemeral) {
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    }

    QNetworkReply *reply = session(policy).get(request);
    // Discarding the reader aborts the reply if we leave early (cancellation).
    std::unique_ptr<ReplyReader, ReplyReader::Discard> reader(new ReplyReader(reply, m_configuration.replyByteLimit));
    HTTPResult result = co_await reader->result().wait(token);
    reader.reset();
    turn = NewestFirstTurns::Turn(); // decoding needs no turn on the network
    // Cached bytes of any age are good enough for artwork (a URL names one picture), but only a
    // reply that decoded is kept, and only when the server allows storing it.
    const bool storable = disk && !result.response.header("Cache-Control").toLower().contains("no-store");
    // Shared, not copied: the memory layer keeps the very bytes the worker decodes.
    const QByteArray body = std::move(result.body);
    auto decode = [body, status = result.response.statusCode, maxPixelSize, disk, storable, url] {
        QImage decoded = decodeThumbnail(body, status, maxPixelSize);
        if (storable)
            disk->write(url, body);
        return decoded;
    };
    QImage image = co_await runInWorker(std::move(decode));
    if (storable)
        memory->write(url, body);
    token.throwIfCancelled();
    co_return image;
}

} // namespace veltrana
