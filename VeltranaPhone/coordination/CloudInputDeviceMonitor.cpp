/*
 * Collects the signal connections handed to it and cuts each one in its destructor, so a
 * device-change source that outlives the monitor no longer reaches receivers through them.
 */
#include "VeltranaPhone/coordination/CloudInputDeviceMonitor.h"

namespace veltrana {

CloudInputDeviceMonitor::CloudInputDeviceMonitor(std::function<CloudInputDeviceSet()> snapshot, QObject *parent)
    : QObject(parent), m_snapshot(std::move(snapshot))
{
}

CloudInputDeviceMonitor::~CloudInputDeviceMonitor()
{
    for (const auto &connection : m_observations)
        QObject::disconnect(connection);
    m_observations.clear();
}

void CloudInputDeviceMonitor::addObservation(QMetaObject::Connection connection)
{
    m_observations.append(std::move(connection));
}

} // namespace veltrana
