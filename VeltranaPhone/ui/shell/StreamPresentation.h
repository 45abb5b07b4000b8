#pragma once

#include "VeltranaPhone/core/RequiredHooks.h"
#include "VeltranaPhone/gfn/stream/GFNStreamController.h"
#include "VeltranaPhone/ui/stream/session/StreamSessionPorts.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QSslCertificate>

#include <functional>
#include <memory>

namespace veltrana {

class AuthManager;
class CloudSessionCoordinator;
class GamesAccount;
class GamesViewModel;
class HTTPTransport;
class ImpactFeedback;
class MotionSource;
class PhoneMainTabState;
class PreferencesStore;
class StreamScreenLayers;
class StreamScreenPresenter;
struct GFNServerInfo;

// The games view model's share in a play request, as the stream screen's session side asks it.
class GamesViewModelStreamGames final : public StreamGamesModel
{
public:
    GamesViewModelStreamGames(GamesViewModel *games, GamesAccount *account);

    [[nodiscard]] std::optional<SavedSessionRecord> lastSession() const override;
    void saveLastSession(SavedSessionRecord record) override;
    void clearLastSession() override;
    void clearResumableSession() override;
    void markSessionStopped(QString sessionId) override;
    void markSessionStoppedForAccount(QString sessionId, QString idpId, QString userId) override;
    void markRecentlyPlayed(GameInfo game) override;
    [[nodiscard]] std::optional<SubscriptionInfo> subscription() const override;
    QCoro::Task<std::optional<GameInfo>> fetchVariantStatus(GameInfo game) override;
    QCoro::Task<SubscriptionInfo> refreshSubscription() override;
    QCoro::Task<> refreshActiveSessions() override;

private:
    QPointer<GamesViewModel> m_games;
    QPointer<GamesAccount> m_account;
};

// Presents the stream screen full screen for the tab view's game to play, each time with a
// session client and an orchestrator of its own, and reports its leaving and closing back to the
// tab view. Main thread.
class StreamPresentation final : public QObject
{
    Q_OBJECT

public:
    // Every hook is required but `videoCapabilities`; the constructor refuses parts without one.
    struct Parts
    {
        AuthManager *auth = nullptr;
        GamesAccount *account = nullptr;
        CloudSessionCoordinator *coordinator = nullptr;
        // The operator's service settings ("gfn-auth.ini").
        QString settingsPath;
        // A new transport with a session of its own, per presentation.
        std::function<std::shared_ptr<HTTPTransport>()> makeEphemeralTransport;
        std::function<QString()> deviceId;
        // The audio output's largest channel count, which an "Automatic" audio format asks for.
        std::function<int()> maximumOutputChannels;
        std::function<QCoro::Task<GFNServerInfo>(QString base, QString token)> fetchServerInfo;
        // The stream controller's media, input and signaling services.
        std::function<GFNStreamControllerEnvironment()> streamEnvironment;
        // What this machine decodes and shows, for the session request, the answer's colour and
        // the loading badges alike. Optional: empty, this machine's own probe answers, as it does
        // in the app; a test puts a fixed answer here.
        std::function<LocalVideoCapabilities(ColorModePreference)> videoCapabilities;
        // The advert clips' TLS trust, the service's own authority beside the system's.
        QList<QSslCertificate> trustedCertificates;
        // The on-screen controller's last profile and trackpad switch.
        std::shared_ptr<PreferencesStore> controllerPreferences;
        // Where its layouts live; the application data's "Layouts" folder when empty.
        QString controllerLayoutsDirectory;
        // The on-screen controller's gyro aiming and its taps of a pressed control.
        std::shared_ptr<MotionSource> controllerMotion;
        std::shared_ptr<ImpactFeedback> controllerHaptics;
        // The memory life cycle's running game: the stream entered and left play.
        std::function<void()> streamDidStartStreaming;
        std::function<void()> streamDidStopStreaming;
        bool fullScreen = true;
        QSize windowSize{1280, 720}; // when not full screen

        [[nodiscard]] RequiredHooks requiredHooks() const;
    };

    // Throws MissingHookError when `parts` lacks a required hook.
    StreamPresentation(PhoneMainTabState *tabs, Parts parts, QObject *parent = nullptr);
    ~StreamPresentation() override;

    // Ends the screen presented now, if any, as its disappearing does: the app is closing.
    void end();

    // The screen presented now, or null.
    [[nodiscard]] StreamScreenPresenter *screen() const { return m_screen.get(); }
    // Presentations made so far.
    [[nodiscard]] int presentations() const { return m_presentations; }
    [[nodiscard]] const Parts &parts() const { return m_parts; }

Q_SIGNALS:
    void screenChanged();

private:
    void follow();
    void present();
    void dismiss();
    [[nodiscard]] std::unique_ptr<StreamScreenLayers> makeLayers(GamesViewModel *games) const;

    QPointer<PhoneMainTabState> m_tabs;
    Parts m_parts;
    std::unique_ptr<GFNStreamController> m_controller;
    std::unique_ptr<StreamScreenPresenter> m_screen;
    int m_presentations = 0;
};

} // namespace veltrana
