#include "FakeDesktopPortal.h"

#include "VeltranaPhone/ui/theme/MotionPreference.h"
#include "tests/support/EventWaiting.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

// A bus connection of its own serves the fake portal, as the desktop's portal process would.
class DesktopPortal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus";
        service = QStringLiteral("org.veltrana.test.portal.p%1").arg(QCoreApplication::applicationPid());
    }
    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("preference"));
        if (serving) {
            QDBusConnection bus(QStringLiteral("fake-portal"));
            bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
            bus.unregisterService(service);
            QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
        }
    }

    void serve(testing::FakeDesktopPortal &portal)
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal"));
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(bus.registerService(service));
        serving = true;
    }

    // The app's own connection: the shared session connection holds back signals until the
    // application's event loop runs, which a test never starts.
    static QDBusConnection appBus()
    {
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("preference"));
    }

    QString service;
    bool serving = false;
};

TEST_F(DesktopPortal, ReducedMotionFollowsTheDesktopsAnimationSwitch)
{
    testing::FakeDesktopPortal portal(false);
    serve(portal);
    MotionPreference preference(appBus(), service);
    EXPECT_FALSE(preference.reduceMotion()) << "motion until the portal answers";
    ASSERT_TRUE(testing::processEventsUntil([&] { return preference.reduceMotion(); }, std::chrono::seconds(5)));
    EXPECT_EQ(portal.reads, 1);

    // The user switches animations back on, and off again, while the app runs. Qt installs the
    // signal's match rule from a thread of its own, which may reach the bus after the answer
    // above: the switch is sent again until it is seen, as a user's change comes later anyway.
    // (The first test of the process is the one that catches a hook that never took.)
    const auto switchUntilSeen = [&](bool animations) {
        for (int attempt = 0; attempt < 50 && preference.reduceMotion() == animations; ++attempt) {
            portal.setAnimations(animations, QDBusConnection(QStringLiteral("fake-portal")));
            testing::processEventsFor(std::chrono::milliseconds(100));
        }
        return preference.reduceMotion() != animations;
    };
    EXPECT_TRUE(switchUntilSeen(true));
    EXPECT_TRUE(switchUntilSeen(false));
}

TEST_F(DesktopPortal, WithoutAPortalMotionStaysOn)
{
    MotionPreference preference(appBus(), service); // nobody serves the name
    testing::processEventsFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(preference.reduceMotion());
}

} // namespace
} // namespace veltrana
