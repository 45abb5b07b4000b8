#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

class QSocketNotifier;

namespace veltrana {

// Watches the kernel's input nodes behind the open controllers, so that their hub is pumped only
// when one of them has something to read. Each node is opened a second time, read-only: the
// kernel gives every reader its own copy of the events, so draining ours takes nothing from SDL.
// A node that woke its owner is not listened to again until rearm(), after the pump: a noisy
// device wakes at most once per pump. Lives on the hub's owning thread.
class ControllerDeviceWatch final : public QObject
{
public:
    explicit ControllerDeviceWatch(std::function<void()> wake, QString sysfsRoot = QStringLiteral("/sys"));
    ~ControllerDeviceWatch() override;

    // Watches exactly these controllers, keyed by anything stable (SDL's instance id), each by the
    // device path SDL reports. False when some controller has no node that can be watched.
    bool watch(const std::map<int, QString> &devicePaths);
    void rearm();

    // The event nodes that report what the device at `path` does: the node itself for an evdev
    // path; for a raw HID path, the evdev nodes the kernel made for the same device, less its
    // motion sensors (which report all the time); none for anything else.
    [[nodiscard]] static QStringList eventNodesFor(const QString &path, const QString &sysfsRoot);

private:
    struct Node;
    struct Device;

    void onReadable(Node &node);

    std::function<void()> m_wake;
    QString m_sysfsRoot;
    std::map<int, std::unique_ptr<Device>> m_devices;
};

} // namespace veltrana
