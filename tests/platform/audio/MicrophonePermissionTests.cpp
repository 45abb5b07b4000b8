/*
 * Checks DesktopMicrophonePermission in the two modes its second constructor argument selects.
 * With false, a callback that reports an input device decides; with true, the request crosses the
 * session bus to a fake portal, which answers the method call first and then signals the user's
 * decision. The fake must be registered before a request is made, and status() is undetermined
 * until one has finished.
 */
#include "VeltranaPhone/platform/audio/MicrophonePermission.h"

#include "tests/support/TaskTesting.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using Status = MicrophonePermission::Status;

// The desktop's privacy portal on the tests' private session bus, answering every device
// request with `response` (0 granted, 1 cancelled) on the request object the caller named.
class FakeDevicePortal final : public QDBusVirtualObject
{
public:
    // The fake has its own named connection, apart from sessionBus(), so requests and answers
    // cross the bus between two clients.
    explicit FakeDevicePortal(uint response)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal"))),
          m_response(response)
    {
        // Registering fails when another process owns the name; the object is then not registered
        // either, and the test stops on `registered`.
        registered = m_bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))
                     && m_bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), this);
    }
    ~FakeDevicePortal() override
    {
        // The connection name must be given up too: connectToBus() hands back an existing
        // connection of that name, and the next loop pass needs a new one.
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        m_bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // On false, Qt answers the caller with an error.
        if (message.member() != u"AccessDevice")
            return false;
        ++calls;
        devices = message.arguments().value(1).toStringList();
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(2));
        // The request path carries the caller's unique bus name without its colon and with dots as
        // underscores: ":1.42" with token "t" ends in "request/1_42/t".
        QString sender = message.service().mid(1);
        sender.replace(u'.', u'_');
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + u'/'
                             + options.value(QStringLiteral("handle_token")).toString();
        // The reply goes out before the signal on the same connection, so the caller receives them
        // in that order.
        QDBusConnection(connection).send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
        QDBusMessage response =
            QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << m_response << QVariantMap();
        QDBusConnection(connection).send(response);
        return true;
    }

    bool registered = false;
    int calls = 0;
    QStringList devices;

private:
    QDBusConnection m_bus;
    uint m_response;
};

TEST(MicrophonePermission, OnTheDesktopAnInputDeviceIsTheGrant)
{
    bool device = true;
    DesktopMicrophonePermission permission(QDBusConnection::sessionBus(), false, [&device] { return device; });
    EXPECT_EQ(permission.status(), Status::granted);
    EXPECT_TRUE(testing::runSync(permission.request()));
    device = false; // unplugged: read afresh
    EXPECT_EQ(permission.status(), Status::denied);
    EXPECT_FALSE(testing::runSync(permission.request()));
}

TEST(MicrophonePermission, InASandboxThePortalDecidesOnce)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus (run under scripts/test-services)";
    for (const uint response : {0u, 1u}) {
        SCOPED_TRACE(response);
        FakeDevicePortal portal(response);
        ASSERT_TRUE(portal.registered);
        DesktopMicrophonePermission permission(QDBusConnection::sessionBus(), true, [] { return true; });
        // A device is present, yet that alone grants nothing here.
        EXPECT_EQ(permission.status(), Status::undetermined);
        const bool granted = testing::runSync(permission.request(), std::chrono::seconds(5));
        EXPECT_EQ(granted, response == 0);
        EXPECT_EQ(permission.status(), response == 0 ? Status::granted : Status::denied);
        EXPECT_EQ(portal.devices, QStringList{QStringLiteral("microphone")});
        // `calls` staying at 1 shows that the second request is settled without asking the portal
        // again.
        EXPECT_EQ(testing::runSync(permission.request()), granted); // the answer stands
        EXPECT_EQ(portal.calls, 1);
    }
}

TEST(MicrophonePermission, WithoutAPortalASandboxedRequestIsRefused)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus (run under scripts/test-services)";
    DesktopMicrophonePermission permission(QDBusConnection::sessionBus(), true, [] { return true; });
    // No fake is registered here, so the request must end as a refusal within the limit.
    EXPECT_FALSE(testing::runSync(permission.request(), std::chrono::seconds(30)));
    EXPECT_EQ(permission.status(), Status::denied);
}

} // namespace
} // namespace veltrana
