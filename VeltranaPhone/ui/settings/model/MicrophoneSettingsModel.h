#pragma once

#include "VeltranaPhone/platform/ApplicationActivation.h"
#include "VeltranaPhone/platform/audio/MicrophonePermission.h"

#include <QObject>

#include <functional>
#include <memory>

namespace veltrana {

// The "Use Microphone" switch: turning it on the first time asks for permission; while the
// permission is refused the switch is locked and a hint leads to the system's settings. The
// permission is read again whenever the app becomes active. Main thread.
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

public:
    using Status = MicrophonePermission::Status;

    struct Parts
    {
        std::shared_ptr<MicrophonePermission> permission;
        std::shared_ptr<ApplicationActivation> activation;
        // Opens the system's privacy or sound settings; false when there is none to open.
        std::function<bool()> openSystemSettings;
    };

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

    // The switch's action.
    Q_INVOKABLE void setToggle(bool on);
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void refreshPermission();

Q_SIGNALS:
    void isEnabledChanged();
    void permissionStatusChanged();
    void isRequestingPermissionChanged();
    void toggleLockedChanged();
    // The switch (or a granted request) wrote the setting: the screen stores it.
    void enabledEdited(bool enabled);

private:
    QCoro::Task<> requestPermission();
    void edit(bool enabled);
    void setPermissionStatus(Status status);
    void setRequestingPermission(bool requesting);

    Parts m_parts;
    bool m_isEnabled;
    Status m_permissionStatus;
    bool m_isRequestingPermission = false;
    std::unique_ptr<ApplicationActivation::Observation> m_activation;
};

} // namespace veltrana
