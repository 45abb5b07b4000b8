/*
 * Plays an advert by downloading it whole into memory and letting a QMediaPlayer read it from the
 * buffer. setSource starts the download, and playback begins once the data has arrived and play
 * has been asked for, whichever comes first; startPlayer is where the two meet. m_download owns
 * the reply and m_media the bytes being read, so the player's source is emptied before
 * dropDownload releases them.
 */
#include "VeltranaPhone/ui/stream/overlay/AdMediaBackend.h"

#include "VeltranaPhone/core/SignalRelay.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QLoggingCategory>
#include <QMediaPlayer>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <limits>

namespace veltrana {

Q_LOGGING_CATEGORY(lcQueueAd, "com.brenhallow.Veltrana2.QueueAd", QtInfoMsg)

QtAdMediaBackend::QtAdMediaBackend(QSslConfiguration tls)
    : m_tls(std::move(tls)), m_audio(std::make_unique<QAudioOutput>()), m_player(std::make_unique<QMediaPlayer>())
{
    m_player->setAudioOutput(m_audio.get());
    // Relayed by name, and the enums logged as numbers, for Qt Multimedia is opened on its first call
    // (see SignalRelay).
    QMediaPlayer *player = m_player.get();
    new SignalRelay(player, SIGNAL(mediaStatusChanged(QMediaPlayer::MediaStatus)), [this, player] {
        const QMediaPlayer::MediaStatus status = player->mediaStatus();
        qCDebug(lcQueueAd) << "[QueueAd] media status" << int(status);
        if (status == QMediaPlayer::EndOfMedia && m_endHandler)
            m_endHandler();
    });
    // The player shows no error text: a failed advert simply never starts, so say why here.
    new SignalRelay(player, SIGNAL(errorOccurred(QMediaPlayer::Error, QString)), [player] {
        qCWarning(lcQueueAd) << "[QueueAd] media failed:" << int(player->error()) << player->errorString();
    });
}

QtAdMediaBackend::~QtAdMediaBackend()
{
    // Cut first, so that stopping the player and emptying its source cannot call m_endHandler
    // during destruction.
    m_player->disconnect();
    m_player->stop();
    m_player->setSource(QUrl());
    dropDownload();
}

void QtAdMediaBackend::dropDownload()
{
    if (m_download) {
        // abort() makes a running reply emit finished, so the connections go first; otherwise the
        // finished handler would run in the middle of the drop.
        m_download->disconnect();
        m_download->abort();
        m_download.reset();
    }
    m_media.reset();
}

void QtAdMediaBackend::setSource(const QUrl &url)
{
    m_player->setSource(QUrl());
    dropDownload();
    QNetworkRequest request(url);
    request.setSslConfiguration(m_tls);
    // Never from https down to anything less.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The deleter uses deleteLater because the reply may be dropped while one of its own signals
    // is still being delivered.
    m_download = {m_network.get(request), [](QNetworkReply *reply) { reply->deleteLater(); }};
    QNetworkReply *reply = m_download.get();
    // The total is -1 while the length is unknown, so the bytes received are checked as well.
    // Disconnecting before abort keeps the finished handler from running: m_media stays null and
    // startPlayer does nothing.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > maximumBytes || total > maximumBytes) {
            qCWarning(lcQueueAd) << "[QueueAd] media larger than" << maximumBytes << "bytes: not played";
            reply->disconnect();
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, url] {
        if (reply->error() != QNetworkReply::NoError) {
            qCWarning(lcQueueAd) << "[QueueAd] download failed:" << reply->errorString();
            return;
        }
        m_media = std::make_unique<QBuffer>();
        m_media->setData(reply->readAll());
        m_media->open(QIODevice::ReadOnly);
        // The data comes from the buffer; the address only helps the player to recognise the
        // format.
        m_player->setSourceDevice(m_media.get(), url);
        startPlayer();
    });
}

void QtAdMediaBackend::startPlayer()
{
    if (m_wantsPlay && m_media)
        m_player->play();
}

void QtAdMediaBackend::clear()
{
    // setSource leaves this flag as it is, so without the reset the next advert could start by
    // itself when its download finished.
    m_wantsPlay = false;
    m_player->stop();
    m_player->setSource(QUrl());
    dropDownload();
}

void QtAdMediaBackend::play()
{
    m_wantsPlay = true;
    startPlayer();
}

void QtAdMediaBackend::pause()
{
    // Also withdraws a play request that is still waiting for the download.
    m_wantsPlay = false;
    m_player->pause();
}

void QtAdMediaBackend::setMuted(bool muted)
{
    m_audio->setMuted(muted);
}

void QtAdMediaBackend::setVolume(float volume)
{
    m_audio->setVolume(volume);
}

double QtAdMediaBackend::positionSeconds() const
{
    // NaN tells the caller that there is no position, as distinct from a real 0. The reply is kept
    // after it finishes, so a loaded advert passes this test.
    if (!m_download)
        return std::numeric_limits<double>::quiet_NaN();
    return double(m_player->position()) / 1000.0;
}

bool QtAdMediaBackend::isAdvancing() const
{
    // The playing state remains set while the player waits for data, so the media status is needed
    // too: a stall counts as not advancing.
    if (m_player->playbackState() != QMediaPlayer::PlayingState)
        return false;
    const auto status = m_player->mediaStatus();
    return status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::BufferingMedia;
}

void QtAdMediaBackend::setEndHandler(std::function<void()> handler)
{
    m_endHandler = std::move(handler);
}

void QtAdMediaBackend::setVideoOutput(QObject *output)
{
    m_player->setVideoOutput(output);
}

} // namespace veltrana
