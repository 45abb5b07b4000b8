#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

namespace veltrana {

// The system's memory warning on Linux: the kernel's pressure stall information for memory
// ("some avg10=…" of /proc/pressure/memory, or a cgroup's memory.pressure). A warning is raised
// when the share of time stalled on memory over the last ten seconds rises to the threshold,
// and again only after it has fallen below it. A file that cannot be read raises nothing.
class MemoryPressureMonitor final : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString path = QStringLiteral("/proc/pressure/memory");
        double thresholdPercent = 10.0;
        std::chrono::milliseconds interval = std::chrono::seconds(2);
    };

    explicit MemoryPressureMonitor(Options options, QObject *parent = nullptr);
    explicit MemoryPressureMonitor(QObject *parent = nullptr) : MemoryPressureMonitor(Options(), parent) {}

    void start() { m_timer.start(); }
    // One reading now; the timer calls it too.
    void poll();

    // The "some avg10" figure of a pressure file's text; none when it has no such field.
    [[nodiscard]] static std::optional<double> someAverage10(const QByteArray &text);

Q_SIGNALS:
    void memoryWarning();

private:
    Options m_options;
    QTimer m_timer;
    bool m_isUnderPressure = false;
};

} // namespace veltrana
