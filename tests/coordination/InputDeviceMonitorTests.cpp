/*
 * Checks that an input device monitor drops the signal connections handed to it when it is
 * destroyed.
 */
#include "VeltranaPhone/coordination/CloudInputDeviceMonitor.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

TEST(CloudInputDeviceMonitor, TeardownDisconnectsEveryObservation)
{
    QObject source; // stands in for a device-change notifier
    int heard = 0;
    {
        CloudInputDeviceMonitor monitor([] { return CloudInputDeviceSet{CloudInputDeviceKind::touch}; });
        // Empty although the callback would report touch: construction alone does not query it.
        EXPECT_TRUE(monitor.connectedDevices().empty());
        // Two connections, so that dropping just one at teardown would still show as a third call.
        monitor.addObservation(QObject::connect(&source, &QObject::objectNameChanged, [&] { ++heard; }));
        monitor.addObservation(QObject::connect(&source, &QObject::objectNameChanged, [&] { ++heard; }));
        source.setObjectName(QStringLiteral("first"));
        EXPECT_EQ(heard, 2);
    }
    source.setObjectName(QStringLiteral("second"));
    EXPECT_EQ(heard, 2);
}

} // namespace
} // namespace veltrana
