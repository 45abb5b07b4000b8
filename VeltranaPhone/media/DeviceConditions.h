#pragma once

#include <QString>

namespace veltrana {

// The device's thermal state ("nominal", "fair", "serious", "critical" or "unknown") and whether
// it saves power, as the health log records them.
class DeviceConditions
{
public:
    virtual ~DeviceConditions() = default;
    [[nodiscard]] virtual QString thermalState() const = 0;
    [[nodiscard]] virtual bool lowPowerMode() const = 0;
};

// Linux offers these through sysfs: each thermal zone's temperature against its trip points
// (passive → fair, hot → serious, critical → critical; the hottest zone wins), and power saving
// as the platform profile "low-power" or a discharging battery at a low capacity level. No
// thermal zone reads "unknown". `root` is "/" except in tests.
class SysfsDeviceConditions : public DeviceConditions
{
public:
    explicit SysfsDeviceConditions(QString root = QStringLiteral("/"));
    [[nodiscard]] QString thermalState() const override;
    [[nodiscard]] bool lowPowerMode() const override;

private:
    QString m_root;
};

} // namespace veltrana
