/*
 * Checks how thermal state and power saving are worked out from the files Linux exposes under
 * /sys. Each case writes a small tree below a temporary root and points SysfsDeviceConditions at
 * it, so the host's own sensors and battery play no part. A file that is left out stands for
 * hardware or firmware that does not offer that value.
 */
#include "VeltranaPhone/media/DeviceConditions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    // Creates the parent folders first, since opening a file for writing does not. The section
    // call drops the last part of the path, so /a/b/temp gives /a/b.
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The line break imitates sysfs, whose values usually end in one, so the reader has to trim
    // before comparing or converting.
    file.write(content + '\n');
}

// A thermal zone at `milliCelsius` with passive, hot and critical trip points at 70, 85 and 100 °C.
void addZone(const QString &root, int index, int milliCelsius)
{
    const QString zone = root + QStringLiteral("/sys/class/thermal/thermal_zone%1/").arg(index);
    writeFile(zone + QStringLiteral("temp"), QByteArray::number(milliCelsius));
    const std::pair<const char *, int> trips[]{{"passive", 70000}, {"hot", 85000}, {"critical", 100000}};
    for (int trip = 0; trip < 3; ++trip) {
        writeFile(zone + QStringLiteral("trip_point_%1_type").arg(trip), trips[trip].first);
        writeFile(zone + QStringLiteral("trip_point_%1_temp").arg(trip), QByteArray::number(trips[trip].second));
    }
}

TEST(SysfsDeviceConditions, NamesTheHottestZonesStateAgainstItsTripPoints)
{
    struct Case
    {
        std::vector<int> zones;
        const char *expected;
    };
    // The hottest zone decides, wherever it stands in the list: 72000 is past the passive point of
    // 70000 but below 85000, hence fair, and 90000 gives serious although a 40000 zone follows.
    // Without zones the state is unknown.
    for (const Case &c : {Case{{}, "unknown"}, Case{{45000}, "nominal"}, Case{{45000, 72000}, "fair"},
                          Case{{90000, 40000}, "serious"}, Case{{101000}, "critical"}}) {
        QTemporaryDir root;
        for (std::size_t i = 0; i < c.zones.size(); ++i)
            addZone(root.path(), int(i), c.zones[i]);
        EXPECT_EQ(SysfsDeviceConditions(root.path()).thermalState(), QLatin1String(c.expected)) << c.expected;
    }
}

TEST(SysfsDeviceConditions, SavesPowerOnALowPowerProfileOrALowDischargingBattery)
{
    struct Case
    {
        const char *profile;
        const char *status;
        const char *capacity;
        const char *level;
        bool expected;
    };
    // Either battery reading is enough while discharging: 15 percent counts despite a Normal
    // level, and Low counts despite 40 percent. On charge even 5 percent and Critical do not.
    for (const Case &c : {Case{nullptr, nullptr, nullptr, nullptr, false}, Case{"low-power", nullptr, nullptr, nullptr, true},
                          Case{"balanced", "Discharging", "80", "Normal", false}, Case{nullptr, "Discharging", "15", "Normal", true},
                          Case{nullptr, "Discharging", "40", "Low", true}, Case{nullptr, "Charging", "5", "Critical", false}}) {
        QTemporaryDir root;
        if (c.profile)
            writeFile(root.path() + QStringLiteral("/sys/firmware/acpi/platform_profile"), c.profile);
        // A null status means a machine without any power supply entries. Otherwise a mains
        // adapter is written beside the battery, so the reader has to tell the two apart by their
        // type.
        if (c.status) {
            const QString battery = root.path() + QStringLiteral("/sys/class/power_supply/BAT0/");
            writeFile(battery + QStringLiteral("type"), "Battery");
            writeFile(battery + QStringLiteral("status"), c.status);
            writeFile(battery + QStringLiteral("capacity"), c.capacity);
            writeFile(battery + QStringLiteral("capacity_level"), c.level);
            writeFile(root.path() + QStringLiteral("/sys/class/power_supply/AC/type"), "Mains");
        }
        EXPECT_EQ(SysfsDeviceConditions(root.path()).lowPowerMode(), c.expected)
            << (c.profile ? c.profile : "-") << " " << (c.status ? c.status : "-") << " " << (c.capacity ? c.capacity : "-");
    }
}

} // namespace
} // namespace veltrana
