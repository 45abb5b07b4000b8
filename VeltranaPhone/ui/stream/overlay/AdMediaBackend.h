#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

#include <functional>
#include <memory>

class QBuffer;
class QMediaPlayer;
class QAudioOutput;

namespace veltrana {

// The media player behind the queue-advert player.
class AdMediaBackend
{
public:
    virtual ~AdMediaBackend() = default;
    virtual void setSource(const QUrl &url) = 0;
    // Empties the player: nothing is loaded afterwards.
    virtual void clear() = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void setMuted(bool muted) = 0;
    virtual void setVolume(float volume) = 0;
    // The position reached; not finite when the player knows none.
    [[nodiscard]] virtual double positionSeconds() const = 0;
    // Whether the picture is moving now: false while loading, stalled or paused.
    [[nodiscard]] virtual bool isAdvancing() const = 0;
    // Called on the main thread when the loaded item played to its end.
    virtual void setEndHandler(std::function<void()> handler) = 0;
    // The object a QML VideoOutput is set on; none for players without a picture.
    virtual void setVideoOutput(QObject *output) = 0;
};

// Qt Multimedia's player with its own audio output. The media comes through our own network
// stack, with the app's TLS trust, and reaches the player from memory once it is all there (the
// player sees no end of a stream that arrives piecemeal): its backend never opens an address
// itself. An advert is a short clip; anything above `maximumBytes` is not played.
class QtAdMediaBackend : public AdMediaBackend
{
public:
    static constexpr qint64 maximumBytes = 64 * 1024 * 1024;

    explicit QtAdMediaBackend(QSslConfiguration tls = QSslConfiguration::defaultConfiguration());
    ~QtAdMediaBackend() override;

    void setSource(const QUrl &url) override;
    void clear() override;
    void play() override;
    void pause() override;
    void setMuted(bool muted) override;
    void setVolume(float volume) override;
    [[nodiscard]] double positionSeconds() const override;
    [[nodiscard]] bool isAdvancing() const override;
    void setEndHandler(std::function<void()> handler) override;
    void setVideoOutput(QObject *output) override;

private:
    void dropDownload();
    void startPlayer();

    QSslConfiguration m_tls;
    QNetworkAccessManager m_network;
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> m_download{nullptr, nullptr};
    std::unique_ptr<QBuffer> m_media;
    bool m_wantsPlay = false;
    std::unique_ptr<QAudioOutput> m_audio;
    std::unique_ptr<QMediaPlayer> m_player;
    std::function<void()> m_endHandler;
};

} // namespace veltrana
