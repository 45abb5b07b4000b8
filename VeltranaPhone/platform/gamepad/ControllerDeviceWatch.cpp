/*
 * Turns readable input nodes into single wake calls. watch() opens the nodes behind each
 * controller and gives each a socket notifier; when one fires, onReadable() empties the
 * descriptor, switches that notifier off and calls the wake function. The node then stays silent
 * until rearm() switches it on again, so the owner must call rearm() after handling a wake or it
 * hears nothing more from that node. Nodes that reported an end or an error are marked gone and
 * are not rearmed.
 */
#include "VeltranaPhone/platform/gamepad/ControllerDeviceWatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace veltrana {

namespace {
// INPUT_PROP_ACCELEROMETER in the kernel's input properties.
constexpr int accelerometerProperty = 0x06;

// The properties file holds a bitmap as hexadecimal text. "40" is 0x40, which shifted right by 6
// leaves 1, an accelerometer; "5" leaves 0. A file that can't be opened or parsed counts as no
// accelerometer, so its node is still watched.
bool isAccelerometer(const QString &sysfsRoot, const QString &eventName)
{
    QFile properties(sysfsRoot + QStringLiteral("/class/input/") + eventName + QStringLiteral("/device/properties"));
    if (!properties.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    const qulonglong bits = properties.readAll().trimmed().toULongLong(&ok, 16);
    return ok && (bits >> accelerometerProperty & 1U) != 0;
}
} // namespace

struct ControllerDeviceWatch::Node
{
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    bool gone = false;

    ~Node()
    {
        // The notifier must go before the descriptor is closed, or it would still be watching a
        // number the system may already have given to another file.
        notifier.reset();
        if (fd >= 0)
            ::close(fd);
    }
};

struct ControllerDeviceWatch::Device
{
    QString path;
    std::vector<std::unique_ptr<Node>> nodes;
};

ControllerDeviceWatch::ControllerDeviceWatch(std::function<void()> wake, QString sysfsRoot)
    : m_wake(std::move(wake)), m_sysfsRoot(std::move(sysfsRoot))
{
}

ControllerDeviceWatch::~ControllerDeviceWatch() = default;

QStringList ControllerDeviceWatch::eventNodesFor(const QString &path, const QString &sysfsRoot)
{
    const QString name = QFileInfo(path).fileName();
    if (path.startsWith(QStringLiteral("/dev/input/event")))
        return {path};
    if (!path.startsWith(QStringLiteral("/dev/hidraw")))
        return {};
    // /sys/class/hidraw/hidrawN/device is the HID device; its input devices sit under input/.
    QStringList nodes;
    const QDir inputs(sysfsRoot + QStringLiteral("/class/hidraw/") + name + QStringLiteral("/device/input"));
    for (const QString &input : inputs.entryList({QStringLiteral("input*")}, QDir::Dirs, QDir::Name)) {
        const QDir events(inputs.filePath(input));
        for (const QString &event : events.entryList({QStringLiteral("event*")}, QDir::Dirs, QDir::Name)) {
            if (!isAccelerometer(sysfsRoot, event))
                nodes.push_back(QStringLiteral("/dev/input/") + event);
        }
    }
    return nodes;
}

bool ControllerDeviceWatch::watch(const std::map<int, QString> &devicePaths)
{
    // A key whose path has changed is dropped as well, since it now stands for another device; the
    // loop below then opens it afresh. Unchanged entries keep their descriptors and notifiers.
    std::erase_if(m_devices, [&](const auto &entry) {
        const auto it = devicePaths.find(entry.first);
        return it == devicePaths.end() || it->second != entry.second->path;
    });
    bool everyOne = true;
    for (const auto &[key, path] : devicePaths) {
        auto &device = m_devices[key];
        if (!device) {
            device = std::make_unique<Device>();
            device->path = path;
            for (const QString &nodePath : eventNodesFor(path, m_sysfsRoot)) {
                // Non-blocking, because onReadable() reads until nothing is left and would
                // otherwise hang on the last read.
                const int fd = ::open(QFile::encodeName(nodePath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0)
                    continue;
                auto node = std::make_unique<Node>();
                node->fd = fd;
                node->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
                // The pointer stays good when the vector grows, as only the unique_ptr moves and
                // not the Node. The Node also owns the notifier, so the connection ends with it.
                Node *raw = node.get();
                connect(node->notifier.get(), &QSocketNotifier::activated, this, [this, raw] { onReadable(*raw); });
                device->nodes.push_back(std::move(node));
            }
        }
        // One opened node is enough for a controller to count as watched. With an empty map the
        // result is true.
        if (device->nodes.empty())
            everyOne = false;
    }
    return everyOne;
}

void ControllerDeviceWatch::onReadable(Node &node)
{
    // The contents don't matter, only that the queue is emptied: events left behind would make the
    // notifier fire again as soon as it is rearmed.
    std::array<char, 4096> discard{};
    for (;;) {
        const ssize_t got = ::read(node.fd, discard.data(), discard.size());
        if (got > 0)
            continue;
        if (got < 0 && errno == EINTR)
            continue;
        // Unplugged (ENODEV) or closed: the node says no more, SDL finds out at the pump.
        if (got == 0 || errno != EAGAIN)
            node.gone = true;
        break;
    }
    // Switched off before the wake, so that a wake function which calls rearm() directly is not
    // undone afterwards.
    node.notifier->setEnabled(false);
    if (m_wake)
        m_wake();
}

void ControllerDeviceWatch::rearm()
{
    for (const auto &[key, device] : m_devices) {
        for (const auto &node : device->nodes) {
            if (!node->gone && !node->notifier->isEnabled())
                node->notifier->setEnabled(true);
        }
    }
}

} // namespace veltrana
