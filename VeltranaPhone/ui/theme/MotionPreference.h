#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace veltrana {

// Whether the desktop asks for less motion. The freedesktop desktops share one switch for it,
// GNOME's "enable-animations" (other desktops' portals answer it too, or not at all), read
// through the desktop portal's settings and followed while it changes. Without a portal (a
// bare X session, another desktop) nothing says so, and motion stays on. Main thread.
class MotionPreference : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)

public:
    // The session bus's desktop portal.
    explicit MotionPreference(QObject *parent = nullptr);
    // `service`: the portal's bus name.
    MotionPreference(QDBusConnection bus, const QString &service, QObject *parent = nullptr);

    [[nodiscard]] bool reduceMotion() const { return m_reduceMotion; }

Q_SIGNALS:
    void reduceMotionChanged();

private Q_SLOTS:
    void onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void apply(QVariant enableAnimations);

    bool m_reduceMotion = false;
};

} // namespace veltrana
