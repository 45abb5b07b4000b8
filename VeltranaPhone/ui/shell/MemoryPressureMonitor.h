#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace veltrana {

// The system's memory warning on Linux: the kernel's pressure stall information for memory
// ("some avg10=…" of /proc/pressure/memory, or a cgroup's memory.pressure). A warning is raised
// when the share of time stalled on memory over the last ten seconds rises to the threshold,
// and again only after it has fallen below it. A file that cannot be read raises nothing.
//
// Where the kernel takes a pressure trigger on the file, nothing runs at rest: the kernel wakes
// us when the stall crosses the threshold, and the file is read every interval only until the
// pressure has fallen again. Elsewhere the file is read every interval.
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
    ~MemoryPressureMonitor() override;

    void start();
    // One reading now; the timer calls it too.
    void poll();

    [[nodiscard]] bool isWatchedByTheKernel() const { return m_trigger != nullptr; }
    [[nodiscard]] bool isPolling() const { return m_timer.isActive(); }

    // The "some avg10" figure of a pressure file's text; none when it has no such field.
    [[nodiscard]] static std::optional<double> someAverage10(const QByteArray &text);

Q_SIGNALS:
    void memoryWarning();

private:
    bool armTrigger();
    void triggered();

    Options m_options;
    QTimer m_timer;
    int m_triggerFile = -1;
    std::unique_ptr<QSocketNotifier> m_trigger;
    bool m_isUnderPressure = false;
};

} // namespace veltrana
