#pragma once

#include "VeltranaPhone/gfn/stream/GFNStreamController.h"
#include "VeltranaPhone/ui/stream/screen/StreamScreenBackend.h"
#include "VeltranaPhone/ui/stream/session/StreamViewSession.h"

#include <QPointer>

#include <memory>

namespace veltrana {

// The stream screen's view side over the app's own session side and stream controller.
class StreamScreenSessionBackend final : public StreamScreenBackend
{
public:
    struct Hooks
    {
        // The session left running on the server, for the parent to offer as a resume.
        std::function<void(GameInfo game, SessionInfo session)> onLeave;
        // The statistics level the user chose, for the stream settings.
        std::function<void(StreamStatsMode mode)> saveStatsMode;
        // The stream entered and left its playing state: the memory life cycle's running game.
        std::function<void()> streamDidStartStreaming;
        std::function<void()> streamDidStopStreaming;
    };

    StreamScreenSessionBackend(std::unique_ptr<StreamViewSession> session, GFNStreamController *controller,
                               Hooks hooks = {});
    ~StreamScreenSessionBackend() override;

    [[nodiscard]] StreamViewSession &session() { return *m_session; }
    [[nodiscard]] const Hooks &hooks() const { return m_hooks; }

    [[nodiscard]] GameInfo game() const override { return m_session->parts().game; }
    [[nodiscard]] int sessionEndWarningMinutes() const override;
    [[nodiscard]] LoadingPhase loadingPhase() const override { return m_session->loadingPhase(); }
    [[nodiscard]] QString loadingPhaseText() const override { return m_session->loadingPhaseText(); }
    [[nodiscard]] std::optional<SessionInfo> createdSession() const override { return m_session->createdSession(); }
    [[nodiscard]] QList<GameFeature> loadingBadges() const override { return m_badges; }
    [[nodiscard]] std::optional<SubscriptionInfo> subscription() const override;
    [[nodiscard]] bool isEndingSession() const override { return m_session->isEndingSession(); }
    void begin() override;
    void restartAttempt() override;
    void endSession() override { m_session->endSession(); }
    void leaveGame() override;
    // Ends the video surface for good, then the attempt: a select press the surface still holds
    // is released while the stream can still send it, and the renderer stops before the scene
    // that shows it goes.
    void handleDisappear() override;
    void setOverlay(StreamOverlayState state) override { m_session->setOverlay(state); }
    void saveStatsMode(StreamStatsMode mode) override;
    void reportAdAction(QString adId, AdAction action, std::optional<qint64> watchedTimeMs) override
    {
        m_session->reportAdAction(adId, action, watchedTimeMs);
    }

    [[nodiscard]] StreamState state() const override;
    [[nodiscard]] StreamStatsMode statsMode() const override;
    void setStatsMode(StreamStatsMode mode) override;
    [[nodiscard]] std::optional<GFNSessionCountdown> sessionCountdown() const override;
    [[nodiscard]] std::optional<StreamTimeWarning> timeWarning() const override;
    [[nodiscard]] int menuPressCount() const override;
    [[nodiscard]] int textEntryRequestCount() const override;
    void cancelControllerTextEntry() override;
    void submitControllerTextEntry(QString text, TextCompletion completion) override;
    void sendKey(int hidUsage) override;
    void submitTypedText(QString text, std::function<void()> done) override;
    void attachVideoSurface(QQuickItem *surface, bool showOverlay) override;

    // The feature badges of the loading screen: RTX and HDR for paid tiers where this machine
    // can show them.
    [[nodiscard]] static QList<GameFeature> badgesFor(const GameInfo &game, const std::optional<QString> &tier,
                                                      const LocalVideoCapabilities &capabilities);

    // Keeps the saved last session's start time in step with the stream's.
    void recordSessionStart(const std::optional<QDateTime> &startedAt);

private:
    void refreshLoadingBadges();
    void handleStateChange();

    std::unique_ptr<StreamViewSession> m_session;
    QPointer<GFNStreamController> m_controller;
    Hooks m_hooks;
    QList<GameFeature> m_badges;
    QPointer<QQuickItem> m_attachedSurface;
    bool m_surfaceTornDown = false;
    QList<QMetaObject::Connection> m_connections;
    bool m_wasStreaming = false;
};

} // namespace veltrana
