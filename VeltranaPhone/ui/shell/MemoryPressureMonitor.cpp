#include "VeltranaPhone/ui/shell/MemoryPressureMonitor.h"

#include <QFile>

namespace veltrana {

MemoryPressureMonitor::MemoryPressureMonitor(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
    m_timer.setInterval(m_options.interval);
    connect(&m_timer, &QTimer::timeout, this, &MemoryPressureMonitor::poll);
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
    if (rose)
        Q_EMIT memoryWarning();
}

} // namespace veltrana
