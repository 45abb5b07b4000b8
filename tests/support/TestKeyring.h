#pragma once

// The private test keyring (scripts/test-services), locked and unlocked the way a desktop session
// does it: Lock on the Secret Service, and gnome-keyring's own unlock with the keyring's password.
// Tests that lock it hold the "secret-service-keyring" resource lock, as does every test binary
// that uses the keyring, so none of them meets it locked by surprise.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

namespace veltrana::testing {

// The Secret Service's secret: (session, parameters, value, content type).
struct MasterPassword
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

inline QDBusArgument &operator<<(QDBusArgument &argument, const MasterPassword &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument &operator>>(const QDBusArgument &argument, MasterPassword &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace veltrana::testing

Q_DECLARE_METATYPE(veltrana::testing::MasterPassword)

namespace veltrana::testing {

class TestKeyring
{
public:
    bool lock()
    {
        QDBusInterface service(secretsService(), secretsPath(), QStringLiteral("org.freedesktop.Secret.Service"));
        const QDBusMessage reply =
            service.call(QStringLiteral("Lock"), QVariant::fromValue(QList<QDBusObjectPath>{loginCollection()}));
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    bool unlock()
    {
        qDBusRegisterMetaType<MasterPassword>();
        QDBusInterface service(secretsService(), secretsPath(), QStringLiteral("org.freedesktop.Secret.Service"));
        const QDBusMessage opened = service.call(QStringLiteral("OpenSession"), QStringLiteral("plain"),
                                                 QVariant::fromValue(QDBusVariant(QString())));
        if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2)
            return false;
        const auto session = qvariant_cast<QDBusObjectPath>(opened.arguments().at(1));
        QDBusInterface internal(secretsService(), secretsPath(),
                                QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"));
        const MasterPassword password{session, {}, QByteArrayLiteral("veltrana-test"), QStringLiteral("text/plain")};
        const QDBusMessage unlocked = internal.call(QStringLiteral("UnlockWithMasterPassword"),
                                                    QVariant::fromValue(loginCollection()), QVariant::fromValue(password));
        return unlocked.type() == QDBusMessage::ReplyMessage;
    }

private:
    static QString secretsService() { return QStringLiteral("org.freedesktop.secrets"); }
    static QString secretsPath() { return QStringLiteral("/org/freedesktop/secrets"); }
    static QDBusObjectPath loginCollection()
    {
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"));
    }
};

} // namespace veltrana::testing
