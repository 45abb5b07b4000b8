/*
 * Runs one advert at a time through an AdMediaBackend and turns the backend's state into start,
 * pause, resume and finish signals. setAd and show lead to loadAd, which starts the backend and
 * the tick; hide and the next load go through tearDownPlayback. Each tick compares the backend
 * with the report flags to decide which signal is due, while the end arrives through the backend's
 * handler. The flags belong to one load and must be reset with it.
 */
#include "VeltranaPhone/ui/stream/overlay/QueueAdPlayerModel.h"

#include "VeltranaPhone/localization/Localization.h"

#include <cmath>

namespace veltrana {

QueueAdPlayerModel::QueueAdPlayerModel(QObject *parent)
    : QueueAdPlayerModel(std::make_unique<QtAdMediaBackend>(), parent)
{
}

QueueAdPlayerModel::QueueAdPlayerModel(std::unique_ptr<AdMediaBackend> backend, QObject *parent)
    : QObject(parent), m_backend(std::move(backend))
{
    m_tick.setInterval(tickIntervalMs);
    connect(&m_tick, &QTimer::timeout, this, &QueueAdPlayerModel::handlePlaybackTick);
}

QueueAdPlayerModel::~QueueAdPlayerModel()
{
    // The handler captures this, so it is taken out before the members are destroyed.
    m_backend->setEndHandler({});
}

bool QueueAdPlayerModel::isPlayableURL(const QUrl &url, bool allowPlainHttp)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || (allowPlainHttp && scheme == QLatin1String("http"));
}

std::optional<QUrl> QueueAdPlayerModel::mediaURL(const SessionAdInfo &ad, bool allowPlainHttp)
{
    // A missing, unparsable or disallowed address gives nullopt, so the search moves on: a plain
    // http media file is passed over for an https one after it when plain http is not allowed.
    auto playable = [&](const std::optional<QString> &text) -> std::optional<QUrl> {
        if (!text)
            return std::nullopt;
        auto url = parsedURL(*text);
        if (url && isPlayableURL(*url, allowPlainHttp))
            return url;
        return std::nullopt;
    };
    for (const SessionAdMediaFile &file : ad.adMediaFiles)
        if (auto url = playable(file.mediaFileUrl))
            return url;
    if (auto url = playable(ad.adUrl))
        return url;
    return playable(ad.mediaUrl);
}

void QueueAdPlayerModel::setAd(const SessionAdInfo &ad)
{
    // Compared before m_ad is overwritten, which would make the two ids equal.
    const bool newId = ad.adId != m_ad.adId;
    m_ad = ad;
    const auto url = mediaURL(ad, m_allowPlainHttp);
    const bool urlChanged = url != m_mediaURL;
    m_mediaURL = url;
    if (newId || urlChanged)
        Q_EMIT adChanged();
    // The same id sent again, even with another address, does not restart what is playing; a
    // changed address is used at the next load.
    if (!m_shown || !newId)
        return;
    m_loadedAdId.reset();
    // Reset here as well as in loadAd, which does not run when the new advert has no playable
    // address.
    m_hasSentFinish = false;
    m_hasReportedStart = false;
    m_isPaused = false;
    setPlaying(false);
    if (m_mediaURL)
        loadAd();
    else
        tearDownPlayback();
}

void QueueAdPlayerModel::setMessage(const QString &message)
{
    if (m_message == message)
        return;
    m_message = message;
    Q_EMIT messageChanged();
}

QString QueueAdPlayerModel::titleText() const
{
    return localizedString(QStringLiteral("watch_ad_to_stay_in_queue"));
}

QString QueueAdPlayerModel::unavailableText() const
{
    return localizedString(QStringLiteral("ad_media_unavailable"));
}

void QueueAdPlayerModel::setVideoOutput(QObject *output)
{
    if (m_videoOutput == output)
        return;
    m_videoOutput = output;
    m_backend->setVideoOutput(output);
    Q_EMIT videoOutputChanged();
}

void QueueAdPlayerModel::show()
{
    m_shown = true;
    if (m_mediaURL)
        loadAd();
}

void QueueAdPlayerModel::hide()
{
    m_shown = false;
    tearDownPlayback();
}

// Callers check m_mediaURL first, for it is dereferenced here. Showing an advert that is already
// loaded does not restart it; after hide the loaded id is gone, so show plays from the beginning.
void QueueAdPlayerModel::loadAd()
{
    if (m_loadedAdId == m_ad.adId)
        return;
    tearDownPlayback();
    // Set after the teardown, which clears it.
    m_loadedAdId = m_ad.adId;
    m_watchedTimeMs = 0;
    setPlaying(false);
    m_hasReportedStart = false;
    m_hasSentFinish = false;
    m_isPaused = false;
    m_backend->setSource(*m_mediaURL);
    m_backend->setMuted(m_isMuted);
    m_backend->setVolume(0.5f);
    m_backend->play();
    m_backend->setEndHandler([this] { handlePlayedToEnd(); });
    m_tick.start();
}

void QueueAdPlayerModel::tearDownPlayback()
{
    // The watched time and the report flags stay: only a new load starts them over.
    m_tick.stop();
    // Removed before the backend is stopped, so that stopping cannot be reported as the end.
    m_backend->setEndHandler({});
    m_backend->pause();
    m_backend->clear();
    m_loadedAdId.reset();
}

void QueueAdPlayerModel::setPlaying(bool playing)
{
    if (m_isPlaying == playing)
        return;
    m_isPlaying = playing;
    Q_EMIT playingChanged();
}

void QueueAdPlayerModel::handlePlaybackTick()
{
    const double seconds = m_backend->positionSeconds();
    // An unknown position counts as no progress rather than as a jump to zero.
    if (std::isfinite(seconds))
        m_watchedTimeMs = std::max<qint64>(0, static_cast<qint64>(seconds * 1000));
    const bool playing = m_backend->isAdvancing();
    setPlaying(playing);
    // Ticks that find the backend waiting, advancing, stalled, stalled and advancing give nothing,
    // started, paused, nothing and resumed. Waiting before the first start is therefore silent,
    // and m_isPaused keeps a long stall to one report.
    if (playing) {
        if (!m_hasReportedStart) {
            m_hasReportedStart = true;
            m_isPaused = false;
            Q_EMIT started(m_ad.adId);
        } else if (m_isPaused) {
            m_isPaused = false;
            Q_EMIT resumed(m_ad.adId);
        }
    } else if (m_hasReportedStart && !m_hasSentFinish && !m_isPaused) {
        m_isPaused = true;
        Q_EMIT paused(m_ad.adId);
    }
}

// A second end for the same load is ignored. The flag also stops later ticks, which find the
// backend no longer advancing, from reporting a pause. The time sent is the one stored by the
// latest tick with a known position, so it can fall slightly short of the full length.
void QueueAdPlayerModel::handlePlayedToEnd()
{
    if (m_hasSentFinish)
        return;
    m_hasSentFinish = true;
    setPlaying(false);
    Q_EMIT finished(m_ad.adId, m_watchedTimeMs);
}

void QueueAdPlayerModel::togglePlayPause()
{
    // Only asks the backend; m_isPlaying and the paused or resumed signal follow from a later
    // tick.
    if (m_isPlaying)
        m_backend->pause();
    else
        m_backend->play();
}

void QueueAdPlayerModel::toggleMute()
{
    // Kept across adverts: loadAd passes the current value to the backend for each new source.
    m_isMuted = !m_isMuted;
    m_backend->setMuted(m_isMuted);
    Q_EMIT mutedChanged();
}

} // namespace veltrana
