#include "VeltranaPhone/ui/stream/overlay/AdMediaBackend.h"

#include <QAudioOutput>
#include <QMediaPlayer>

#include <limits>

namespace veltrana {

QtAdMediaBackend::QtAdMediaBackend()
    : m_audio(std::make_unique<QAudioOutput>()), m_player(std::make_unique<QMediaPlayer>())
{
    m_player->setAudioOutput(m_audio.get());
    QObject::connect(m_player.get(), &QMediaPlayer::mediaStatusChanged, m_player.get(),
                     [this](QMediaPlayer::MediaStatus status) {
                         if (status == QMediaPlayer::EndOfMedia && m_endHandler)
                             m_endHandler();
                     });
}

QtAdMediaBackend::~QtAdMediaBackend()
{
    m_player->disconnect();
    m_player->stop();
}

void QtAdMediaBackend::setSource(const QUrl &url)
{
    m_player->setSource(url);
}

void QtAdMediaBackend::clear()
{
    m_player->stop();
    m_player->setSource(QUrl());
}

void QtAdMediaBackend::play()
{
    m_player->play();
}

void QtAdMediaBackend::pause()
{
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
    if (m_player->source().isEmpty())
        return std::numeric_limits<double>::quiet_NaN();
    return double(m_player->position()) / 1000.0;
}

bool QtAdMediaBackend::isAdvancing() const
{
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
