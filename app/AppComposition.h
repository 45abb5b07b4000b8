#pragma once

#include "VeltranaPhone/core/RequiredHooks.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/ui/settings/sections/FullScreenSetting.h"
#include "VeltranaPhone/xbox/stream/XboxCloudStreamRuntimeContext.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <utility>

class QQmlApplicationEngine;
class QQuickWindow;
class QThread;

namespace veltrana {

class ApplicationActivation;
class AuthManager;
class AuthManagerGamesAccount;
class AuthManagerSessionControl;
class AuthManagerShellAccount;
class CloudGamingProviderCoordinator;
class CloudSessionCoordinator;
class ControllerFocusNavigator;
class ExternalURLOpener;
class GFNCapabilityAdapter;
class GameControllerHub;
class HTTPTransport;
class ImpactFeedback;
class InProcessBackgroundScheduler;
class MicrophonePermission;
class MotionSource;
class MemoryPressureMonitor;
class PhoneLoginModel;
class ShellRoot;
class ShellServices;
class StreamPresentation;
class SystemSettingsOpener;
class UIControllerNavigationCoordinator;
class XboxAuthManagerShellAccount;
namespace xbox {
class XboxAuthManager;
class XboxCapabilityAdapter;
struct XboxCloudEnvironment;
} // namespace xbox

// What the composition takes from the network and the platform: the shipped app's are
// production(); a test hands in fakes for some and keeps the rest. Every seam is required: the
// composition refuses to be built with one left unset (requiredHooks() names it).
struct AppSeams
{
    // A transport with a session of its own, for each stream screen's session client.
    std::function<std::shared_ptr<HTTPTransport>()> makeEphemeralTransport;
    // A network session of its own for each runtime graph of the Xbox side, whose cookies go
    // with the graph when the account signs out or its credentials are invalidated.
    std::function<std::shared_ptr<HTTPTransport>()> makeXboxTransport;
    std::shared_ptr<MicrophonePermission> microphonePermission;
    std::shared_ptr<ApplicationActivation> activation;
    // The desktop's sound or privacy settings, which the microphone section's button opens.
    std::shared_ptr<SystemSettingsOpener> systemSettings;
    // The controllers a shortcut capture of the settings reads, and those the screens' focus
    // navigation reads.
    std::function<std::shared_ptr<GameControllerHub>()> makeCaptureHub;
    std::function<std::shared_ptr<GameControllerHub>()> makeNavigationHub;
    std::shared_ptr<ExternalURLOpener> urlOpener;
    // The on-screen controller's gyro aiming and taps over a stream.
    std::shared_ptr<MotionSource> controllerMotion;
    std::shared_ptr<ImpactFeedback> controllerHaptics;
    // The audio output's largest channel count, which an "Automatic" audio format asks the
    // session service for.
    std::function<int()> maximumOutputChannels;
    // (long side, short side) of the screen in device pixels, and its scale.
    std::function<std::pair<int, int>()> screenNativeSize;
    std::function<double()> screenScale;
    // The machine the Xbox service is told it streams to.
    std::function<xbox::XboxCloudHostDevice()> hostDevice;
    // The screen and session the main window starts full screen or windowed by.
    std::function<DisplayEnvironment()> displayEnvironment;
    // The clock of the server-session leases: a parked lease must end on time although the
    // machine slept, so its sleeps count a suspend (TimeSource::systemCountingSuspend()).
    TimeSource sessionLeaseTime;

    [[nodiscard]] RequiredHooks requiredHooks() const;
    [[nodiscard]] static AppSeams production();
};

// Everything the app is made of, built once for the life of the window: persistence, the
// accounts, the Xbox environment, the coordinators, the shell root with its services, and the
// QML engine that shows them. The shipped app and its test build make it the same way.
class AppComposition final
{
public:
    explicit AppComposition(AppSeams seams = AppSeams::production());
    ~AppComposition();
    AppComposition(const AppComposition &) = delete;
    AppComposition &operator=(const AppComposition &) = delete;

    // Loads the main window and starts the root; once, after anything that follows the shell
    // services' signals has connected.
    void load();
    // Closes the app's windows as their close buttons would: the main window first, which ends a
    // game playing in the stream's window, then whatever else is open.
    void closeWindows();

    [[nodiscard]] QQmlApplicationEngine &engine() const { return *m_engine; }
    [[nodiscard]] ShellRoot &root() const { return *m_root; }
    [[nodiscard]] ShellServices &shellServices() const { return *m_shellServices; }
    [[nodiscard]] AuthManager &authManager() const { return *m_authManager; }
    [[nodiscard]] const xbox::XboxCloudEnvironment &xboxEnvironment() const { return *m_xboxEnvironment; }
    [[nodiscard]] const AppSeams &seams() const { return m_seams; }
    [[nodiscard]] FullScreenSetting &fullScreen() const { return *m_fullScreen; }

private:
    void startControllerNavigation(QQuickWindow *mainWindow);
    void endStreams();

    AppSeams m_seams;
    std::unique_ptr<InProcessBackgroundScheduler> m_backgroundScheduler;
    std::unique_ptr<AuthManager> m_authManager;
    std::unique_ptr<xbox::XboxCloudEnvironment> m_xboxEnvironment;
    std::unique_ptr<xbox::XboxAuthManager> m_xboxAuthManager;
    std::unique_ptr<GFNCapabilityAdapter> m_gfnCapabilities;
    std::unique_ptr<xbox::XboxCapabilityAdapter> m_xboxCapabilities;
    std::unique_ptr<CloudGamingProviderCoordinator> m_providerCoordinator;
    std::unique_ptr<AuthManagerSessionControl> m_sessionControl;
    std::unique_ptr<AuthManagerShellAccount> m_gfnAccount;
    std::unique_ptr<XboxAuthManagerShellAccount> m_xboxAccount;
    std::unique_ptr<ShellRoot> m_root;
    std::unique_ptr<MemoryPressureMonitor> m_pressure;
    std::unique_ptr<UIControllerNavigationCoordinator> m_controllerNavigation;
    std::unique_ptr<ControllerFocusNavigator> m_focusNavigator;
    std::unique_ptr<PhoneLoginModel> m_login;
    std::unique_ptr<CloudSessionCoordinator> m_sessionCoordinator;
    std::unique_ptr<AuthManagerGamesAccount> m_gamesAccount;
    std::unique_ptr<ShellServices> m_shellServices;
    // Each tab view's, owned by it.
    QList<QPointer<StreamPresentation>> m_streamPresentations;
    std::unique_ptr<FullScreenSetting> m_fullScreen;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // Loads the stream's libraries after the first frame; waited for on the way out.
    std::unique_ptr<QThread> m_libraryLoader;
};

} // namespace veltrana
