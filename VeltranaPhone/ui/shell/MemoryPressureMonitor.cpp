#include "VeltranaPhone/ui/shell/MemoryPressureMonitor.h"

#include <QFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace veltrana {

namespace {

// The widest window the kernel takes, and the one the ten-second average speaks of.
constexpr qint64 triggerWindowMicroseconds = 10'000'000;

// Only the kernel's own pressure files take a trigger; written to anything else, the trigger's
// text would just be written into the file.
bool isKernelPressureFile(int file)
{
    struct statfs filesystem {};
    if (fstatfs(file, &filesystem) != 0)
        return false;
    return filesystem.f_type == PROC_SUPER_MAGIC || filesystem.f_type == CGROUP2_SUPER_MAGIC;
}

} // namespace

MemoryPressureMonitor::MemoryPressureMonitor(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
    m_timer.setInterval(m_options.interval);
    connect(&m_timer, &QTimer::timeout, this, &MemoryPressureMonitor::poll);
}

MemoryPressureMonitor::~MemoryPressureMonitor()
{
    m_trigger.reset();
    if (m_triggerFile >= 0)
        ::close(m_triggerFile);
}

void MemoryPressureMonitor::start()
{
    if (m_trigger || m_timer.isActive())
        return;
    if (!armTrigger())
        m_timer.start();
}

bool MemoryPressureMonitor::armTrigger()
{
    const QByteArray path = QFile::encodeName(m_options.path);
    const int file = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
        return false;
    const qint64 stall = qint64(m_options.thresholdPercent / 100.0 * double(triggerWindowMicroseconds));
    const QByteArray trigger =
        "some " + QByteArray::number(stall) + ' ' + QByteArray::number(triggerWindowMicroseconds);
    // Kernels before 6.5 take triggers only from privileged processes: those are read by the timer.
    if (stall <= 0 || !isKernelPressureFile(file)
        || ::write(file, trigger.constData(), size_t(trigger.size()) + 1) < 0) {
        ::close(file);
        return false;
    }
    m_triggerFile = file;
    m_trigger = std::make_unique<QSocketNotifier>(file, QSocketNotifier::Exception);
    connect(m_trigger.get(), &QSocketNotifier::activated, this, &MemoryPressureMonitor::triggered);
    return true;
}

void MemoryPressureMonitor::triggered()
{
    // The stall over the window crossed the threshold, whatever the moving average says yet.
    const bool rose = !m_isUnderPressure;
    m_isUnderPressure = true;
    m_timer.start(); // to see it fall
    if (rose)
        Q_EMIT memoryWarning();
}

std::optional<double> MemoryPressureMonitor::someAverage10(const QByteArray &text)
{
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.isEmpty() || fields.first() != "some")
            continue;
        for (const QByteArray &field : fields) {
            if (!field.startsWith("avg10="))
                continue;
            bool ok = false;
            const double value = field.mid(6).toDouble(&ok);
            if (ok)
                return value;
        }
    }
    return std::nullopt;
}

void MemoryPressureMonitor::poll()
{
    QFile file(m_options.path);
    // Pressure files are small and answer at once; reading one does not block.
    if (!file.open(QIODevice::ReadOnly))
        return;
    const std::optional<double> average = someAverage10(file.read(4096));
    if (!average)
        return;
    const bool underPressure = *average >= m_options.thresholdPercent;
    const bool rose = underPressure && !m_isUnderPressure;
    m_isUnderPressure = underPressure;
    if (!underPressure && m_trigger)
        m_timer.stop(); // the kernel wakes us for the next rise
    if (rose)
        Q_EMIT memoryWarning();
}

} // namespace veltrana
