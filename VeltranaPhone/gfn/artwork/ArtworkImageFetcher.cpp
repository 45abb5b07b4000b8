#include "VeltranaPhone/gfn/artwork/ArtworkImageFetcher.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/EventLoopDrain.h"
#include "VeltranaPhone/core/Worker.h"
#include "VeltranaPhone/gfn/artwork/ArtworkThumbnailDecoder.h"
#include "VeltranaPhone/net/ReplyReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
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
    : QObject(parent), m_configuration(std::move(configuration))
{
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
        m_shared = std::make_unique<QNetworkAccessManager>();
        auto *cache = new QNetworkDiskCache(m_shared.get());
        cache->setCacheDirectory(diskCacheDirectory());
        cache->setMaximumCacheSize(sharedDiskCacheBytes);
        m_shared->setCache(cache); // the manager owns it from here
    }
    return *m_shared;
}

QString ArtworkImageFetcher::diskCacheDirectory() const
{
    if (!m_configuration.diskCacheDirectory.isEmpty())
        return m_configuration.diskCacheDirectory;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath("artwork");
}

QCoro::Task<> ArtworkImageFetcher::clearDiskCache()
{
    QPointer<ArtworkImageFetcher> self(this);
    const QString directory = diskCacheDirectory();
    // Everything inside goes, the folder stays: up to 200 MB of files is no work for the main
    // thread. A reply that is being cached meanwhile writes into a file that is gone and is
    // simply not kept.
    auto removeContents = [directory] {
        QDir folder(directory);
        bool removedAll = true;
        for (const QFileInfo &entry : folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                                     : QFile::remove(entry.filePath());
            removedAll = removed && removedAll;
        }
        return removedAll;
    };
    const bool removedAll = co_await runInWorker(std::move(removeContents));
    if (!self)
        throw CancellationError();
    // The cache writes into sub-folders it lays out only when given its folder: give it again, or
    // nothing would be cached any more until the next start.
    if (m_shared) {
        if (auto *cache = qobject_cast<QNetworkDiskCache *>(m_shared->cache()))
            cache->setCacheDirectory(directory);
    }
    if (!removedAll)
        throw Error(QStringLiteral("Unable to remove every file of the artwork cache."));
}

QCoro::Task<QImage> ArtworkImageFetcher::load(QUrl url, qint64 maxPixelSize, ArtworkNetworkCachePolicy policy,
                                              CancellationToken token)
{
    token.throwIfCancelled();
    QNetworkRequest request(url);
    request.setTransferTimeout(int(m_configuration.timeout.count()));
    if (!m_configuration.trustedCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(tls.caCertificates() + m_configuration.trustedCertificates);
        request.setSslConfiguration(tls);
    }
    if (policy == ArtworkNetworkCachePolicy::shared) {
        // Cached bytes of any age are good enough for artwork: a URL names one picture.
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    } else {
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    }

    QNetworkReply *reply = session(policy).get(request);
    // Discarding the reader aborts the reply if we leave early (cancellation).
    std::unique_ptr<ReplyReader, ReplyReader::Discard> reader(new ReplyReader(reply, m_configuration.replyByteLimit));
    HTTPResult result = co_await reader->result().wait(token);
    reader.reset();
    auto decode = [body = std::move(result.body), status = result.response.statusCode, maxPixelSize] {
        return decodeThumbnail(body, status, maxPixelSize);
    };
    QImage image = co_await runInWorker(std::move(decode));
    token.throwIfCancelled();
    co_return image;
}

} // namespace veltrana
