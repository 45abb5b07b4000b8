/*
 * Loads one picture for a view and keeps its image and state current. A change of URL, size or
 * policy ends in `restart`, which cancels the running load and, while active, starts `run` with a
 * fresh token. `run` asks the pipeline up to three times with growing pauses, and checks after
 * each wait that the loader still exists and its token still holds, so a replaced load does not
 * overwrite a newer one. A load ended by cancellation stays in the loading state until something
 * restarts it, such as the notifier's signal.
 */
#include "VeltranaPhone/gfn/artwork/SharedArtworkImageLoader.h"

#include "VeltranaPhone/core/EventLoopDrain.h"
#include "VeltranaPhone/gfn/artwork/ArtworkImagePipeline.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <cmath>

namespace veltrana {

ArtworkLoadingNotifier &ArtworkLoadingNotifier::shared()
{
    static QPointer<ArtworkLoadingNotifier> instance;
    if (!instance) {
        instance = new ArtworkLoadingNotifier;
        instance->setParent(applicationScope());
    }
    return *instance;
}

SharedArtworkImageLoader::SharedArtworkImageLoader(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_dependencies(std::move(dependencies))
{
    if (!m_dependencies.pipeline)
        m_dependencies.pipeline = &ArtworkImagePipeline::shared();
    if (!m_dependencies.sleep)
        m_dependencies.sleep = systemSleep;
    // A factor from 0.8 up to, but not including, 1.2, which spreads out the retries of loaders
    // that failed together.
    if (!m_dependencies.jitter)
        m_dependencies.jitter = [] { return 0.8 + 0.4 * QRandomGenerator::global()->generateDouble(); };
    if (!m_dependencies.notifier)
        m_dependencies.notifier = &ArtworkLoadingNotifier::shared();
    // Connected last, once the notifier is sure to be filled in.
    connect(m_dependencies.notifier, &ArtworkLoadingNotifier::artworkLoadingDidResume, this,
            &SharedArtworkImageLoader::onResume);
}

SharedArtworkImageLoader::~SharedArtworkImageLoader()
{
    if (m_task)
        m_task->cancel();
}

QString SharedArtworkImageLoader::loadIdentity() const
{
    // The generation makes a reload after a resume a new identity, though URL, size and policy are
    // the same.
    return rawValue(m_policy) + QLatin1Char('#') + m_urlString + QLatin1Char('#') + QString::number(m_maxPixelSize)
        + QLatin1Char('#') + QString::number(m_reloadGeneration);
}

void SharedArtworkImageLoader::setUrlString(const QString &urlString)
{
    // An equal value must not restart, as that would clear the image on show and load it again.
    if (urlString == m_urlString)
        return;
    m_urlString = urlString;
    restart();
}

void SharedArtworkImageLoader::setMaxPixelSize(qint64 maxPixelSize)
{
    if (maxPixelSize == m_maxPixelSize)
        return;
    m_maxPixelSize = maxPixelSize;
    restart();
}

void SharedArtworkImageLoader::setNetworkCachePolicy(ArtworkNetworkCachePolicy policy)
{
    if (policy == m_policy)
        return;
    m_policy = policy;
    restart();
}

void SharedArtworkImageLoader::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (active) {
        // Going inactive keeps the image and the state as they are; `run` clears the image only
        // when the loader becomes active again.
        restart();
    } else if (m_task) {
        m_task->cancel();
        m_task.reset();
    }
}

void SharedArtworkImageLoader::onResume()
{
    // A view that shows an image keeps it, even if the pipeline has since dropped it.
    if (!m_image.isNull())
        return;
    ++m_reloadGeneration;
    restart();
}

void SharedArtworkImageLoader::restart()
{
    if (m_task)
        m_task->cancel();
    m_task.reset();
    if (!m_active)
        return;
    // Set before `run`, which starts at once and needs the token.
    m_task = std::make_unique<CancellationSource>();
    run(this, m_task->token());
}

QCoro::Task<> SharedArtworkImageLoader::run(QPointer<SharedArtworkImageLoader> self, CancellationToken token)
{
    // Runs before `restart` returns, so the former picture does not linger under the new URL.
    self->setImage({});
    self->setLoadState(LoadState::loading);
    // Strict parsing makes a malformed address invalid instead of repairing it.
    const QUrl url(self->m_urlString, QUrl::StrictMode);
    // Nothing to retry: a URL that may not be loaded stays so.
    if (self->m_urlString.isEmpty() || !url.isValid() || url.isRelative() || !isLoadableArtworkURL(url)) {
        self->setLoadState(LoadState::failed);
        co_return;
    }
    ArtworkImagePipeline *pipeline = self->m_dependencies.pipeline;
    // Copied before the first wait, because the loader may be gone afterwards.
    const qint64 maxPixelSize = self->m_maxPixelSize;
    const ArtworkNetworkCachePolicy policy = self->m_policy;
    // Turns null if the pipeline is deleted, and is checked before each attempt uses the raw
    // pointer.
    QPointer<ArtworkImagePipeline> guard = pipeline;
    for (int attempt = 0;; ++attempt) {
        if (!guard)
            co_return;
        bool failedForGood = false;
        try {
            QImage image = co_await pipeline->image(url, maxPixelSize, policy, token);
            if (!self || token.isCancelled())
                co_return;
            self->setImage(std::move(image));
            self->setLoadState(LoadState::loaded);
            co_return;
        } catch (const CancellationError &) {
            co_return; // refused for now or cancelled: keep shimmering until a reload
        } catch (...) {
            // Attempts count from 0, so the third failure is final. The flag carries this out of
            // the handler, where a coroutine may not await.
            failedForGood = attempt == 2;
        }
        if (!self || token.isCancelled())
            co_return;
        if (failedForGood) {
            self->setLoadState(LoadState::failed);
            co_return;
        }
        // Before jitter the pauses are 350 ms after attempt 0 and 700 ms after attempt 1; with it,
        // about 280 to 420 ms and 560 to 840 ms.
        const double seconds = 0.35 * std::pow(2.0, attempt) * self->m_dependencies.jitter();
        // A copy, so the function outlives a loader deleted during the pause.
        const SleepFunction sleep = self->m_dependencies.sleep;
        try {
            co_await sleep(std::chrono::milliseconds(std::llround(seconds * 1000.0)), token);
        } catch (const CancellationError &) {
            co_return;
        }
        if (!self || token.isCancelled())
            co_return;
    }
}

void SharedArtworkImageLoader::setImage(QImage image)
{
    // Only empty to empty is silent; a new image is announced without being compared to the old
    // one.
    if (image.isNull() && m_image.isNull())
        return;
    m_image = std::move(image);
    emit imageChanged();
}

void SharedArtworkImageLoader::setLoadState(LoadState state)
{
    if (state == m_loadState)
        return;
    // Stored before the signal, so a slot that reads the state sees the new one.
    m_loadState = state;
    emit loadStateChanged();
}

} // namespace veltrana
