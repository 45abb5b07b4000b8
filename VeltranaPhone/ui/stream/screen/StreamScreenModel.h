#pragma once

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/gfn/session/ActiveSessionInfo.h"
#include "VeltranaPhone/ui/stream/screen/StreamLoadingProgress.h"
#include "VeltranaPhone/ui/stream/screen/StreamScreenBackend.h"
#include "VeltranaPhone/ui/stream/screen/StreamScreenLayers.h"
#include "VeltranaPhone/ui/stream/screen/StreamTextEntryModel.h"
#include "VeltranaPhone/ui/stream/screen/StreamTyping.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class QQuickItem;

namespace veltrana {

// The stream screen's view model: what the screen shows for each stream state, the overlay
// state machine (pause menu, text entry) and the actions of its buttons, over the session side
// and the stream controller. QML holds only layout; every decision is here. Main thread.
class StreamScreenModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened with a game by the app")

    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(int reconnectAttempt READ reconnectAttempt NOTIFY changed)
    Q_PROPERTY(QString disconnectReason READ disconnectReason NOTIFY changed)
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
    Q_PROPERTY(QString gameTitle READ gameTitle NOTIFY changed)
    Q_PROPERTY(QString artworkUrl READ artworkUrl NOTIFY changed)
    Q_PROPERTY(QString loadingPhase READ loadingPhase NOTIFY changed)
    Q_PROPERTY(QString loadingPhaseText READ loadingPhaseText NOTIFY changed)
    Q_PROPERTY(bool showsAdvert READ showsAdvert NOTIFY changed)
    Q_PROPERTY(QString advertMessage READ advertMessage NOTIFY changed)
    Q_PROPERTY(QString advertId READ advertId NOTIFY changed)
    Q_PROPERTY(QStringList loadingBadges READ loadingBadges NOTIFY changed)
    Q_PROPERTY(QString overlay READ overlay NOTIFY changed)
    Q_PROPERTY(QString statsMode READ statsMode NOTIFY changed)
    Q_PROPERTY(QString statisticsLabel READ statisticsLabel NOTIFY changed)
    Q_PROPERTY(bool isEndingSession READ isEndingSession NOTIFY changed)
    Q_PROPERTY(bool showExitConfirmation READ showExitConfirmation NOTIFY changed)
    Q_PROPERTY(bool showsSessionLimitPrompt READ showsSessionLimitPrompt NOTIFY changed)
    Q_PROPERTY(QStringList sessionLimitGames READ sessionLimitGames NOTIFY changed)
    Q_PROPERTY(QString countdownText READ countdownText NOTIFY changed)
    Q_PROPERTY(QString warningText READ warningText NOTIFY changed)
    Q_PROPERTY(QString warningIcon READ warningIcon NOTIFY changed)
    Q_PROPERTY(QString warningColour READ warningColour NOTIFY changed)
    Q_PROPERTY(QString remainingTimeText READ remainingTimeText NOTIFY changed)
    Q_PROPERTY(bool remainingTimeIsLow READ remainingTimeIsLow NOTIFY changed)
    Q_PROPERTY(veltrana::StreamLoadingProgress *progress READ progress CONSTANT)
    Q_PROPERTY(veltrana::StreamTextEntryModel *textEntry READ textEntry CONSTANT)
    // The stream's overlays (statistics, touch controls, queue advert); none on a screen without
    // a live stream behind it.
    Q_PROPERTY(veltrana::StreamScreenLayers *layers READ layers NOTIFY layersChanged)

public:
    using Now = std::function<QDateTime()>;
    explicit StreamScreenModel(std::unique_ptr<StreamScreenBackend> backend, Now now = {}, QObject *parent = nullptr);
    ~StreamScreenModel() override;

    // "idle", "connecting", "streaming", "reconnecting", "disconnected", "failed", "sessionEnded".
    [[nodiscard]] QString state() const { return m_backend->state().caseName(); }
    [[nodiscard]] int reconnectAttempt() const { return m_backend->state().attempt(); }
    [[nodiscard]] QString disconnectReason() const;
    [[nodiscard]] QString failureText() const;
    [[nodiscard]] QString gameTitle() const { return m_backend->game().title; }
    // The hero image, else the banner; empty when neither is a valid URL.
    [[nodiscard]] QString artworkUrl() const;
    // "inQueue", "finding", "cleaningUp", "preparing", "connecting", "timedOut".
    [[nodiscard]] QString loadingPhase() const;
    [[nodiscard]] QString loadingPhaseText() const { return m_backend->loadingPhaseText(); }
    // The queue advert's slot: the service requires adverts and lists one.
    [[nodiscard]] bool showsAdvert() const;
    [[nodiscard]] QString advertMessage() const;
    // The first advert of the queue, the one the player shows; empty without one.
    [[nodiscard]] QString advertId() const;
    // The player's callbacks: "start", "pause", "resume", "finish" (with the milliseconds watched).
    Q_INVOKABLE void reportAdvertAction(const QString &action, qint64 watchedTimeMs = -1);
    [[nodiscard]] QStringList loadingBadges() const;
    // "none", "pauseMenu", "textEntry".
    [[nodiscard]] QString overlay() const;
    [[nodiscard]] QString statsMode() const;
    [[nodiscard]] bool isEndingSession() const { return m_backend->isEndingSession(); }
    [[nodiscard]] bool showExitConfirmation() const { return m_showExitConfirmation; }
    // The service refused a new session for the ones this device still runs: ask before ending
    // them. The answer is true to end them; a second question, or the screen going, answers
    // the one before with false.
    // `titleOf` names a game of the catalog by its app identifier.
    using GameTitleLookup = std::function<std::optional<QString>(const QString &appId)>;
    [[nodiscard]] AsyncResult<bool> askToEndSessions(const QList<ActiveSessionInfo> &sessions,
                                                     const GameTitleLookup &titleOf = {});
    [[nodiscard]] bool showsSessionLimitPrompt() const { return m_sessionLimitAnswer.has_value(); }
    // The titles of the games the question names; the app identifier where the catalog has none.
    [[nodiscard]] QStringList sessionLimitGames() const { return m_sessionLimitGames; }
    Q_INVOKABLE void answerSessionLimit(bool endSessions);
    // The session-end pill's text; empty while it is not shown.
    [[nodiscard]] QString countdownText() const;
    // The session-time banner; empty text while it is not shown.
    [[nodiscard]] QString warningText() const;
    [[nodiscard]] QString warningIcon() const;
    [[nodiscard]] QString warningColour() const;
    // The pause menu's footer; empty for unlimited memberships.
    [[nodiscard]] QString remainingTimeText() const;
    [[nodiscard]] bool remainingTimeIsLow() const;
    [[nodiscard]] StreamLoadingProgress *progress() { return &m_progress; }
    [[nodiscard]] StreamTextEntryModel *textEntry() { return &m_textEntry; }
    [[nodiscard]] StreamOverlayState overlayState() const { return m_overlay; }
    [[nodiscard]] StreamTyping &typing() { return m_typing; }
    [[nodiscard]] StreamScreenLayers *layers() const { return m_layers.get(); }
    [[nodiscard]] StreamScreenBackend &backend() const { return *m_backend; }
    // The stream's layers; the queue's first advert goes to their player, whose reports become
    // the screen's advert actions.
    void setLayers(std::unique_ptr<StreamScreenLayers> layers);

    Q_INVOKABLE QString text(const QString &key) const;
    // "Statistics: Off".
    [[nodiscard]] QString statisticsLabel() const;

    // ---- Actions ----
    Q_INVOKABLE void begin();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void endSession();
    Q_INVOKABLE void requestEndSession();
    Q_INVOKABLE void keepPlaying();
    Q_INVOKABLE void leaveGame();
    Q_INVOKABLE void resume();
    Q_INVOKABLE void cycleStatistics();
    // The menu key or chord, and the touch controls' pause button.
    Q_INVOKABLE void menuPress();
    Q_INVOKABLE void disappear();
    Q_INVOKABLE void attachVideoSurface(QQuickItem *surface);
    // The on-screen keyboard's typing.
    Q_INVOKABLE void typeText(const QString &text) { m_typing.enqueueText(text); }
    Q_INVOKABLE void typeBackspace() { m_typing.enqueueBackspace(); }
    // One second of the pill's clock; the timer calls it. Tells only of a changed pill.
    void tickClock();

Q_SIGNALS:
    void changed();
    void layersChanged();

private:
    void handleBackendChange();
    void handleTextEntryRequest();
    void setOverlay(StreamOverlayState state);
    void updateProgressInput();
    // Runs the pill's clock only while a countdown can be on screen.
    void updateClock();
    void refreshAdvert();
    void followAdvert(QueueAdPlayerModel *player);

    std::unique_ptr<StreamScreenBackend> m_backend;
    std::unique_ptr<StreamScreenLayers> m_layers;
    Now m_now;
    StreamLoadingProgress m_progress;
    StreamTextEntryModel m_textEntry;
    StreamTyping m_typing;
    QTimer m_clock;
    bool m_disappeared = false;
    QPointer<QQuickItem> m_videoSurface;
    StreamOverlayState m_overlay = StreamOverlayState::none;
    bool m_showExitConfirmation = false;
    std::optional<AsyncResult<bool>> m_sessionLimitAnswer;
    QStringList m_sessionLimitGames;
    QString m_shownCountdown;
    int m_seenMenuPresses = 0;
    int m_seenTextEntryRequests = 0;
};

} // namespace veltrana
