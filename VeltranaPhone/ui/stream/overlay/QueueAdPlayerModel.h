#pragma once

#include "VeltranaPhone/model/SessionAdRecords.h"
#include "VeltranaPhone/ui/stream/overlay/AdMediaBackend.h"

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace veltrana {

// The advert a queued session must watch, played inline in the loading view. It reports the
// first start, each pause after it, each resumption and the end, once each, from a 0.25 s tick.
class QueueAdPlayerModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString adId READ adId NOTIFY adChanged)
    Q_PROPERTY(bool mediaAvailable READ mediaAvailable NOTIFY adChanged)
    Q_PROPERTY(bool playing READ isPlaying NOTIFY playingChanged)
    Q_PROPERTY(bool muted READ isMuted NOTIFY mutedChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(QString titleText READ titleText CONSTANT)
    Q_PROPERTY(QString unavailableText READ unavailableText CONSTANT)
    Q_PROPERTY(QObject *videoOutput READ videoOutput WRITE setVideoOutput NOTIFY videoOutputChanged)

public:
    static constexpr int tickIntervalMs = 250;

    explicit QueueAdPlayerModel(QObject *parent = nullptr);
    explicit QueueAdPlayerModel(std::unique_ptr<AdMediaBackend> backend, QObject *parent = nullptr);
    ~QueueAdPlayerModel() override;

    // A media address the player may hand to the backend: https with a host (and plain http
    // when allowed). Files, streams, data and the like from the service are never opened.
    [[nodiscard]] static bool isPlayableURL(const QUrl &url, bool allowPlainHttp);
    // The advert's media: the first media file, then the advert page, then the media URL, the
    // first of them that parses and may be played.
    [[nodiscard]] static std::optional<QUrl> mediaURL(const SessionAdInfo &ad, bool allowPlainHttp);

    void setAllowPlainHttp(bool allow) { m_allowPlainHttp = allow; }
    // A new advert while shown starts over with it.
    void setAd(const SessionAdInfo &ad);
    [[nodiscard]] const SessionAdInfo &ad() const { return m_ad; }
    [[nodiscard]] QString adId() const { return m_ad.adId; }
    [[nodiscard]] bool mediaAvailable() const { return m_mediaURL.has_value(); }
    [[nodiscard]] std::optional<QUrl> currentMediaURL() const { return m_mediaURL; }
    [[nodiscard]] bool isPlaying() const { return m_isPlaying; }
    [[nodiscard]] bool isMuted() const { return m_isMuted; }
    [[nodiscard]] QString message() const { return m_message; }
    void setMessage(const QString &message);
    [[nodiscard]] QString titleText() const;
    [[nodiscard]] QString unavailableText() const;
    [[nodiscard]] QObject *videoOutput() const { return m_videoOutput; }
    void setVideoOutput(QObject *output);
    [[nodiscard]] qint64 watchedTimeMs() const { return m_watchedTimeMs; }
    [[nodiscard]] bool isLoaded() const { return m_loadedAdId.has_value(); }

    // The media area came on screen / left it.
    Q_INVOKABLE void show();
    Q_INVOKABLE void hide();
    Q_INVOKABLE void togglePlayPause();
    Q_INVOKABLE void toggleMute();

    // The timer's and the backend's entry points, public for tests that drive them.
    void handlePlaybackTick();
    void handlePlayedToEnd();

Q_SIGNALS:
    void adChanged();
    void playingChanged();
    void mutedChanged();
    void messageChanged();
    void videoOutputChanged();
    void started(const QString &adId);
    void paused(const QString &adId);
    void resumed(const QString &adId);
    void finished(const QString &adId, qint64 watchedMs);

private:
    void loadAd();
    void tearDownPlayback();
    void setPlaying(bool playing);

    std::unique_ptr<AdMediaBackend> m_backend;
    bool m_allowPlainHttp = false;
    SessionAdInfo m_ad;
    std::optional<QUrl> m_mediaURL;
    QString m_message;
    QObject *m_videoOutput = nullptr;
    bool m_shown = false;
    QTimer m_tick;

    std::optional<QString> m_loadedAdId;
    qint64 m_watchedTimeMs = 0;
    bool m_hasReportedStart = false;
    bool m_hasSentFinish = false;
    bool m_isPaused = false;
    bool m_isPlaying = false;
    bool m_isMuted = false;
};

} // namespace veltrana
