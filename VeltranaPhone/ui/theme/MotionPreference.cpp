#include "VeltranaPhone/ui/theme/MotionPreference.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace veltrana {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString interfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");
// A portal that is there answers at once; one that hangs must not hold the first frame.
constexpr int readTimeoutMs = 2000;

} // namespace

MotionPreference::MotionPreference(QObject *parent)
    : MotionPreference(QDBusConnection::sessionBus(), portalService, parent)
{
}

MotionPreference::MotionPreference(QDBusConnection bus, const QString &service, QObject *parent) : QObject(parent)
{
    if (!bus.isConnected())
        return;
    // From any sender: only the portal sends this interface's signal on its path, and a rule
    // bound to the well-known name misses a portal that starts, or restarts, after us.
    // The slot's argument type must be known by name before the first hook, or the hook fails.
    qRegisterMetaType<QDBusVariant>();
    bus.connect(QString(), portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(service, portalPath, settingsInterface, QStringLiteral("Read"));
    read << interfaceGroup << animationsKey;
    // A desktop without a running portal has none to start for this: motion stays on.
    read.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, readTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (!reply.isError())
            apply(reply.value().variant());
    });
}

void MotionPreference::onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    if (group == interfaceGroup && key == animationsKey)
        apply(value.variant());
}

void MotionPreference::apply(QVariant enableAnimations)
{
    // "Read" wraps the value in a second variant; newer portals' signals do not.
    while (enableAnimations.userType() == qMetaTypeId<QDBusVariant>())
        enableAnimations = enableAnimations.value<QDBusVariant>().variant();
    if (enableAnimations.userType() != QMetaType::Bool)
        return;
    const bool reduce = !enableAnimations.toBool();
    if (reduce == m_reduceMotion)
        return;
    m_reduceMotion = reduce;
    Q_EMIT reduceMotionChanged();
}

} // namespace veltrana
