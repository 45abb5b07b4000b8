/*
 * Holds the microphone setting together with the system permission it depends on, and decides what
 * switching the toggle does. setToggle() goes straight to edit() when switching off or when
 * permission is granted, and through requestPermission() while it is undetermined. The permission
 * is read at construction and again each time the app becomes active, which picks up a change made
 * in the system settings. The setters signal only real changes.
 */
#include "VeltranaPhone/ui/settings/model/MicrophoneSettingsModel.h"

#include "VeltranaPhone/ui/settings/model/SettingsText.h"

#include <QPointer>

namespace veltrana {

namespace {

// Checked before the first member reads the permission.
MicrophoneSettingsModel::Parts checked(MicrophoneSettingsModel::Parts parts)
{
    parts.requiredHooks().check();
    return parts;
}

} // namespace

RequiredHooks MicrophoneSettingsModel::Parts::requiredHooks() const
{
    RequiredHooks hooks(QStringLiteral("MicrophoneSettingsModel::Parts"));
    // The constructor dereferences these parts without a null test of its own, so a new part used
    // that way belongs in this list.
    hooks("permission", permission)("activation", activation)("systemSettings", systemSettings);
    return hooks;
}

// Members are initialised in the order of their declaration, so m_parts has to be declared before
// the permission status and m_canOpenSettings, which read through it.
MicrophoneSettingsModel::MicrophoneSettingsModel(Parts parts, bool isEnabled, QObject *parent)
    : QObject(parent),
      m_parts(checked(std::move(parts))),
      m_isEnabled(isEnabled),
      m_permissionStatus(m_parts.permission->status()),
      m_canOpenSettings(m_parts.systemSettings->canOpen())
{
    // The callback holds a guarded pointer, so a late activation does nothing once the model is
    // gone.
    QPointer<MicrophoneSettingsModel> self(this);
    m_activation = m_parts.activation->observeBecameActive([self] {
        if (self)
            self->refreshPermission();
    });
}

MicrophoneSettingsModel::~MicrophoneSettingsModel() = default;

void MicrophoneSettingsModel::setIsEnabled(bool enabled)
{
    if (m_isEnabled == enabled)
        return;
    m_isEnabled = enabled;
    Q_EMIT isEnabledChanged();
}

QString MicrophoneSettingsModel::permissionStatusName() const
{
    switch (m_permissionStatus) {
    case Status::undetermined:
        return QStringLiteral("undetermined");
    case Status::denied:
        return QStringLiteral("denied");
    case Status::granted:
        return QStringLiteral("granted");
    }
    return {};
}

QString MicrophoneSettingsModel::descriptionText() const
{
    return m_permissionStatus == Status::denied ? settingsText("microphone_permission_denied_message")
                                                : settingsText("microphone_description");
}

// For changes made through the toggle: enabledEdited is emitted even if the value was already the
// same, whereas setIsEnabled() alone never emits it.
void MicrophoneSettingsModel::edit(bool enabled)
{
    setIsEnabled(enabled);
    Q_EMIT enabledEdited(enabled);
}

void MicrophoneSettingsModel::setToggle(bool on)
{
    // Switching off needs no permission, so it works in every state, also after a denial.
    if (!on) {
        edit(false);
        return;
    }
    switch (m_permissionStatus) {
    case Status::granted:
        edit(true);
        return;
    case Status::denied:
        return;
    case Status::undetermined:
        // Only one request runs at a time; further attempts to switch on are ignored until it is
        // answered.
        if (m_isRequestingPermission)
            return;
        setRequestingPermission(true);
        QCoro::Task<> asking = requestPermission();
        // The task object is dropped on purpose; the coroutine carries on without it and reports
        // through the model's signals.
        static_cast<void>(asking);
        return;
    }
}

QCoro::Task<> MicrophoneSettingsModel::requestPermission()
{
    QPointer<MicrophoneSettingsModel> self(this);
    const auto permission = m_parts.permission;
    QCoro::Task<bool> asking = permission->request();
    const bool granted = co_await std::move(asking);
    // The model may have been destroyed while the user was deciding, so no member is touched
    // before this test.
    if (!self)
        co_return;
    // The status is stored before edit(true), so whoever reacts to the edit already finds the
    // permission granted.
    setPermissionStatus(granted ? Status::granted : Status::denied);
    if (granted)
        edit(true);
    setRequestingPermission(false);
}

void MicrophoneSettingsModel::openSettings()
{
    // A settings program removed since the button showed hides it.
    if (!m_parts.systemSettings->open())
        refreshCanOpenSettings();
}

void MicrophoneSettingsModel::refreshPermission()
{
    setPermissionStatus(m_parts.permission->status());
    refreshCanOpenSettings();
}

void MicrophoneSettingsModel::refreshCanOpenSettings()
{
    const bool can = m_parts.systemSettings->canOpen();
    if (m_canOpenSettings == can)
        return;
    m_canOpenSettings = can;
    Q_EMIT canOpenSettingsChanged();
}

void MicrophoneSettingsModel::setPermissionStatus(Status status)
{
    if (m_permissionStatus == status)
        return;
    // The lock is derived from other state, so it is compared before and after the change and
    // signalled only if it flipped.
    const bool wasLocked = isToggleLocked();
    m_permissionStatus = status;
    Q_EMIT permissionStatusChanged();
    if (wasLocked != isToggleLocked())
        Q_EMIT toggleLockedChanged();
}

void MicrophoneSettingsModel::setRequestingPermission(bool requesting)
{
    if (m_isRequestingPermission == requesting)
        return;
    const bool wasLocked = isToggleLocked();
    m_isRequestingPermission = requesting;
    Q_EMIT isRequestingPermissionChanged();
    if (wasLocked != isToggleLocked())
        Q_EMIT toggleLockedChanged();
}

} // namespace veltrana
