#pragma once

#include "VeltranaPhone/core/RequiredHooks.h"
#include "VeltranaPhone/platform/gamepad/GameControllerHub.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace veltrana {

class AppDataManager;
class AppPersistenceStore;
class ApplicationActivation;
class AuthManager;
class CloudGamingProviderCoordinator;
class CloudSessionCoordinator;
class ControllerGestureClaim;
class DataActionAccount;
class DataActionGames;
class DataActionStores;
class FullScreenSetting;
class GamesAccount;
class GamesViewModel;
class MicrophonePermission;
class MicrophoneSettingsModel;
class SettingsDataActions;
class SettingsScreenModel;
class StoreActions;
class StoreSettingsPages;
class LibraryRefreshRun;
class SystemSettingsOpener;

// The settings tab's models over one tab view's games view model: the screen model, the
// microphone switch kept in step with the stream settings' microphone flag, and the sign-out,
// clear-cache and reset flows over the real account manager and stores. The chord page listens
// to the controllers through a hub of its own, made when the page opens and pumped on the main
// thread while it polls. The library rows' store pages run over the games view model's own
// coordinators. Made by the app for each tab view; everything in Parts outlives it.
class SettingsScreenServices final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *screen READ screenObject CONSTANT)
    // Null when the games view model has no store coordinators of its own.
    Q_PROPERTY(QObject *storePages READ storePagesObject CONSTANT)

public:
    struct Parts
    {
        GamesViewModel *games = nullptr;
        GamesAccount *account = nullptr;
        AuthManager *auth = nullptr;
        CloudGamingProviderCoordinator *providers = nullptr;
        CloudSessionCoordinator *sessions = nullptr;
        std::shared_ptr<AppDataManager> appData;
        AppPersistenceStore *store = nullptr;
        std::shared_ptr<MicrophonePermission> microphonePermission;
        std::shared_ptr<ApplicationActivation> activation;
        // The desktop's settings that the microphone section's button opens.
        std::shared_ptr<SystemSettingsOpener> systemSettings;
        std::function<std::shared_ptr<GameControllerHub>()> makeCaptureHub;
        ControllerGestureClaim *claims = nullptr;
        // The main window's full-screen choice, the app's one, which the display section shows.
        FullScreenSetting *fullScreen = nullptr;
        // The operator's settings file: the built-in sign-in and the default session service.
        QString settingsPath;

        // Every hook above is required.
        [[nodiscard]] RequiredHooks requiredHooks() const;
    };

    // Throws MissingHookError when `parts` lacks a hook.
    explicit SettingsScreenServices(Parts parts, QObject *parent = nullptr);
    ~SettingsScreenServices() override;

    [[nodiscard]] const Parts &parts() const { return m_parts; }
    [[nodiscard]] SettingsScreenModel *screen() const { return m_screen.get(); }
    [[nodiscard]] QObject *screenObject() const;
    [[nodiscard]] MicrophoneSettingsModel *microphone() const { return m_microphone.get(); }
    [[nodiscard]] SettingsDataActions *dataActions() const { return m_dataActions.get(); }
    [[nodiscard]] StoreSettingsPages *storePages() const { return m_storePages.get(); }
    [[nodiscard]] QObject *storePagesObject() const;

private:
    void makeStorePages();

    Parts m_parts;
    std::unique_ptr<DataActionAccount> m_accountAdapter;
    std::unique_ptr<DataActionGames> m_gamesAdapter;
    std::unique_ptr<DataActionStores> m_storesAdapter;
    std::unique_ptr<MicrophoneSettingsModel> m_microphone;
    std::unique_ptr<SettingsDataActions> m_dataActions;
    std::unique_ptr<SettingsScreenModel> m_screen;
    std::unique_ptr<StoreActions> m_storeActions;
    std::unique_ptr<LibraryRefreshRun> m_refreshRun;
    std::unique_ptr<StoreSettingsPages> m_storePages;
};

} // namespace veltrana
