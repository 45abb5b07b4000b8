#pragma once

#include "VeltranaPhone/core/RequiredHooks.h"
#include "VeltranaPhone/platform/ApplicationActivation.h"
#include "VeltranaPhone/platform/SystemSettingsOpener.h"
#include "VeltranaPhone/platform/audio/MicrophonePermission.h"

#include <QObject>

#include <functional>
#include <memory>

namespace veltrana {

// The "Use Microphone" switch: turning it on the first time asks for permission; while the
// permission is refused the switch is locked and a hint leads to the system's settings, whose
// button shows only where the desktop has settings to open. The permission, and whether there
// are settings to open, are read again whenever the app becomes active. Main thread.
class MicrophoneSettingsModel final : public QObject
{
    Q_OBJECT
    // The stored setting, as the screen binds it in; edits come back through enabledEdited.
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setIsEnabled NOTIFY isEnabledChanged)
    // "undetermined", "denied" or "granted".
    Q_PROPERTY(QString permissionStatus READ permissionStatusName NOTIFY permissionStatusChanged)
    Q_PROPERTY(bool isRequestingPermission READ isRequestingPermission NOTIFY isRequestingPermissionChanged)
    Q_PROPERTY(bool toggleLocked READ isToggleLocked NOTIFY toggleLockedChanged)
    Q_PROPERTY(QString descriptionText READ descriptionText NOTIFY permissionStatusChanged)
    // Whether "Open Settings" leads anywhere on this desktop.
    Q_PROPERTY(bool canOpenSettings READ canOpenSettings NOTIFY canOpenSettingsChanged)

public:
    using Status = MicrophonePermission::Status;

    // All three required.
    struct Parts
    {
        std::shared_ptr<MicrophonePermission> permission;
        std::shared_ptr<ApplicationActivation> activation;
        // The desktop's sound or privacy settings, which "Open Settings" opens.
        std::shared_ptr<SystemSettingsOpener> systemSettings;

        [[nodiscard]] RequiredHooks requiredHooks() const;
    };

    // Throws MissingHookError when `parts` lacks a hook.
    explicit MicrophoneSettingsModel(Parts parts, bool isEnabled = false, QObject *parent = nullptr);
    ~MicrophoneSettingsModel() override;

    [[nodiscard]] bool isEnabled() const { return m_isEnabled; }
    void setIsEnabled(bool enabled);
    [[nodiscard]] Status permissionStatus() const { return m_permissionStatus; }
    [[nodiscard]] QString permissionStatusName() const;
    [[nodiscard]] bool isRequestingPermission() const { return m_isRequestingPermission; }
    [[nodiscard]] bool isToggleLocked() const
    {
        return m_permissionStatus == Status::denied || m_isRequestingPermission;
    }
    [[nodiscard]] QString descriptionText() const;
    [[nodiscard]] bool canOpenSettings() const { return m_canOpenSettings; }

    // The switch's action.
    Q_INVOKABLE void setToggle(bool on);
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void refreshPermission();

Q_SIGNALS:
    void isEnabledChanged();
    void permissionStatusChanged();
    void isRequestingPermissionChanged();
    void toggleLockedChanged();
    void canOpenSettingsChanged();
    // The switch (or a granted request) wrote the setting: the screen stores it.
    void enabledEdited(bool enabled);

private:
    QCoro::Task<> requestPermission();
    void edit(bool enabled);
    void setPermissionStatus(Status status);
    void setRequestingPermission(bool requesting);
    void refreshCanOpenSettings();

    Parts m_parts;
    bool m_isEnabled;
    Status m_permissionStatus;
    bool m_isRequestingPermission = false;
    bool m_canOpenSettings = false;
    std::unique_ptr<ApplicationActivation::Observation> m_activation;
};

} // namespace veltrana
