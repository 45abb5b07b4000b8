/*
 * Reads the machine's thermal state and low power mode from sysfs files below a root directory,
 * afresh on each call. Files that are missing or do not parse become empty optionals, which the
 * callers treat as no evidence: the thermal state is then unknown, and low power mode is off
 * unless another file speaks for it.
 */
#include "VeltranaPhone/media/DeviceConditions.h"

#include <QDir>
#include <QFile>

#include <optional>

namespace veltrana {

namespace {

std::optional<QString> readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // sysfs attributes are one short line; never read more than a page.
    return QString::fromUtf8(file.read(4096)).trimmed();
}

std::optional<long long> readNumber(const QString &path)
{
    const auto text = readText(path);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const long long value = text->toLongLong(&ok);
    return ok ? std::optional<long long>(value) : std::nullopt;
}

// Returns -1 without a readable temperature, 0 below the known trip points, and otherwise the
// worst one reached. At 85000 with passive at 80000 and hot at 90000 the result is 1.
int severityOfZone(const QDir &zone)
{
    const auto temperature = readNumber(zone.filePath(QStringLiteral("temp")));
    if (!temperature)
        return -1;
    int severity = 0;
    for (int index = 0; index < 32; ++index) {
        const auto type = readText(zone.filePath(QStringLiteral("trip_point_%1_type").arg(index)));
        const auto limit = readNumber(zone.filePath(QStringLiteral("trip_point_%1_temp").arg(index)));
        // Trip points are numbered from 0 without gaps, so the first one that cannot be read ends
        // the walk.
        if (!type || !limit)
            break;
        if (*limit <= 0 || *temperature < *limit)
            continue;
        if (*type == QLatin1String("critical"))
            severity = std::max(severity, 3);
        else if (*type == QLatin1String("hot"))
            severity = std::max(severity, 2);
        else if (*type == QLatin1String("passive"))
            severity = std::max(severity, 1);
    }
    return severity;
}

} // namespace

SysfsDeviceConditions::SysfsDeviceConditions(QString root) : m_root(std::move(root)) {}

QString SysfsDeviceConditions::thermalState() const
{
    const QDir thermal(m_root + QStringLiteral("/sys/class/thermal"));
    // Starting at -1 keeps a machine without readable zones apart from a cool one; an unreadable
    // zone never lowers the result of the others.
    int severity = -1;
    for (const QString &name : thermal.entryList({QStringLiteral("thermal_zone*")}, QDir::Dirs | QDir::NoDotAndDotDot))
        severity = std::max(severity, severityOfZone(QDir(thermal.filePath(name))));
    switch (severity) {
    case 0:
        return QStringLiteral("nominal");
    case 1:
        return QStringLiteral("fair");
    case 2:
        return QStringLiteral("serious");
    case 3:
        return QStringLiteral("critical");
    default:
        return QStringLiteral("unknown");
    }
}

bool SysfsDeviceConditions::lowPowerMode() const
{
    if (readText(m_root + QStringLiteral("/sys/firmware/acpi/platform_profile")) == QStringLiteral("low-power"))
        return true;
    const QDir supplies(m_root + QStringLiteral("/sys/class/power_supply"));
    for (const QString &name : supplies.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir supply(supplies.filePath(name));
        // Only a discharging battery counts, so a low one on the charger does not switch the mode
        // on.
        if (readText(supply.filePath(QStringLiteral("type"))) != QStringLiteral("Battery")
            || readText(supply.filePath(QStringLiteral("status"))) != QStringLiteral("Discharging"))
            continue;
        const auto level = readText(supply.filePath(QStringLiteral("capacity_level")));
        if (level == QStringLiteral("Low") || level == QStringLiteral("Critical"))
            return true;
        // Reached when the level is absent or not low: a capacity of 20 percent still counts as
        // low, 21 does not.
        const auto capacity = readNumber(supply.filePath(QStringLiteral("capacity")));
        if (capacity && *capacity <= 20)
            return true;
    }
    return false;
}

} // namespace veltrana
