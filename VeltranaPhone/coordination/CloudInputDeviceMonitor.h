#pragma once

#include "VeltranaPhone/coordination/CloudCapabilityOptions.h"

#include <QList>
#include <QObject>

#include <functional>

namespace veltrana {

using CloudInputDeviceSet = CloudOptionSet<CloudInputDeviceKind>;

// The kinds of input device connected now. Nothing fills it yet; what exists is its teardown:
// every observation registered with it is disconnected when it goes. Main thread only.
class CloudInputDeviceMonitor final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(veltrana::CloudInputDeviceSet connectedDevices READ connectedDevices NOTIFY connectedDevicesChanged)

public:
    explicit CloudInputDeviceMonitor(std::function<CloudInputDeviceSet()> snapshot, QObject *parent = nullptr);
    ~CloudInputDeviceMonitor() override;

    [[nodiscard]] CloudInputDeviceSet connectedDevices() const { return m_connectedDevices; }

    // Keeps a connection to a device-change source until teardown.
    void addObservation(QMetaObject::Connection connection);
    [[nodiscard]] qsizetype observationCount() const { return m_observations.size(); }

Q_SIGNALS:
    void connectedDevicesChanged();

private:
    CloudInputDeviceSet m_connectedDevices;
    std::function<CloudInputDeviceSet()> m_snapshot;
    QList<QMetaObject::Connection> m_observations;
};

} // namespace veltrana
