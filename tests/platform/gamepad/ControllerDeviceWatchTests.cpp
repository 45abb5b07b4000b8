#include "VeltranaPhone/platform/gamepad/ControllerDeviceWatch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

// A sysfs of one raw HID pad whose kernel driver made a gamepad node, a motion sensor node and a
// touchpad node, as a DualShock 4's does.
class SysfsFixture
{
public:
    SysfsFixture()
    {
        const QString hid = root.filePath(QStringLiteral("class/hidraw/hidraw3/device/input"));
        addEvent(hid + QStringLiteral("/input20"), QStringLiteral("event11"), "0");
        addEvent(hid + QStringLiteral("/input21"), QStringLiteral("event12"), "40");
        addEvent(hid + QStringLiteral("/input22"), QStringLiteral("event13"), "5");
    }

    [[nodiscard]] QString path() const { return root.path(); }

private:
    void addEvent(const QString &input, const QString &event, const char *properties)
    {
        QDir().mkpath(input + QLatin1Char('/') + event);
        const QString device = root.filePath(QStringLiteral("class/input/") + event + QStringLiteral("/device"));
        QDir().mkpath(device);
        QFile file(device + QStringLiteral("/properties"));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(properties) + '\n');
    }

    QTemporaryDir root;
};

TEST(ControllerDeviceWatch, FindsTheEventNodesThatReportAPad)
{
    const SysfsFixture sysfs;
    struct Case
    {
        const char *path;
        QStringList nodes;
    };
    const Case cases[] = {
        {"/dev/input/event5", {QStringLiteral("/dev/input/event5")}},
        // The motion sensors (input property 6) report all the time: not a sign of input.
        {"/dev/hidraw3", {QStringLiteral("/dev/input/event11"), QStringLiteral("/dev/input/event13")}},
        {"/dev/hidraw9", {}},
        {"", {}},
        {"/dev/bus/usb/001/004", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ControllerDeviceWatch::eventNodesFor(QString::fromLatin1(c.path), sysfs.path()), c.nodes) << c.path;
}

// A controller whose node cannot be opened (or has none) leaves its owner polling.
TEST(ControllerDeviceWatch, SaysWhenAControllerCannotBeWatched)
{
    const SysfsFixture sysfs;
    ControllerDeviceWatch watch([] {}, sysfs.path());
    EXPECT_TRUE(watch.watch({}));
    EXPECT_FALSE(watch.watch({{1, QStringLiteral("/dev/input/event-nonexistent")}}));
    EXPECT_FALSE(watch.watch({{2, QString()}}));
    EXPECT_TRUE(watch.watch({}));
}

} // namespace
} // namespace veltrana
