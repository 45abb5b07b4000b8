#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>

namespace veltrana::testing {

// The desktop portal's settings as a desktop that keeps "enable-animations" serves them, on a
// bus name of the test's own, so parallel tests on the same private bus never see it.
class FakeDesktopPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    explicit FakeDesktopPortal(bool animations) : m_animations(animations) {}

    // Sent on `bus`, the connection that serves the portal. Newer portals send the value in one
    // variant.
    void setAnimations(bool animations, QDBusConnection bus)
    {
        m_animations = animations;
        QDBusMessage changed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                          QStringLiteral("org.freedesktop.portal.Settings"),
                                                          QStringLiteral("SettingChanged"));
        changed << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations")
                << QVariant::fromValue(QDBusVariant(animations));
        bus.send(changed);
    }

public Q_SLOTS:
    // As the portal answers "Read": the value in a second variant.
    QDBusVariant Read(const QString &group, const QString &key)
    {
        ++reads;
        if (group != QStringLiteral("org.gnome.desktop.interface") || key != QStringLiteral("enable-animations"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(m_animations)));
    }

public:
    int reads = 0;

private:
    bool m_animations;
};

} // namespace veltrana::testing
