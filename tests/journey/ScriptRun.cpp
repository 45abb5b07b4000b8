/*
 * Starts the script as a child process in a prepared environment, and supplies the timed waits and
 * picture measures the tests judge the screen by. The script writes straight into a log file,
 * which is read afresh whenever its output is wanted. The app is found through /proc as the
 * script's child, so it can be found only while the script lives. Ending a run signals the script
 * and leaves the app to it; the destructor kills the app directly only if the script overstays.
 */
#include "tests/journey/ScriptRun.h"

#include "tests/support/EventWaiting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <csignal>
#include <unistd.h>

namespace veltrana::journey {

void rest(std::chrono::milliseconds time)
{
    veltrana::testing::processEventsFor(time);
}

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout, std::chrono::milliseconds poll)
{
    return veltrana::testing::processEventsUntil(done, timeout, poll);
}

// `area` must lie inside both pictures. A full 1920x1080 screen gives 240 x 135 = 32400 samples,
// so a limit of 0.001 tolerates 32 changed ones. An empty area, as after a failed grab, samples
// nothing and counts as unchanged.
double changedShare(const QImage &a, const QImage &b, const QRect &area, int threshold)
{
    int changed = 0, sampled = 0;
    for (int y = area.top(); y <= area.bottom(); y += 8) {
        for (int x = area.left(); x <= area.right(); x += 8) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            ++sampled;
            if (std::abs(qRed(p) - qRed(q)) > threshold || std::abs(qGreen(p) - qGreen(q)) > threshold
                || std::abs(qBlue(p) - qBlue(q)) > threshold)
                ++changed;
        }
    }
    return sampled ? double(changed) / sampled : 0;
}

int colourCount(const QImage &image, const QRect &area)
{
    std::vector<bool> seen(4096);
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); y += 6) {
        for (int x = area.left(); x <= area.right(); x += 6) {
            const QRgb p = image.pixel(x, y);
            // Four bits from each channel make a 12-bit index into the 4096 entries: (0x12, 0x34,
            // 0x56) becomes 0x135. Shades 16 to 31 of a channel are one colour, while 15 and 16
            // are two.
            const int key = (qRed(p) >> 4) << 8 | (qGreen(p) >> 4) << 4 | (qBlue(p) >> 4);
            if (!seen[std::size_t(key)]) {
                seen[std::size_t(key)] = true;
                ++count;
            }
        }
    }
    return count;
}

ScriptRun::ScriptRun(const QString &home, const QString &language, const QString &logPath, const QString &scratchParent)
    : m_logPath(logPath)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELTRANA_SKIP_INSTALL"), QStringLiteral("1"));
    environment.insert(QStringLiteral("VELTRANA_BUILD_DIR"), QStringLiteral(VELTRANA_BUILD_DIR));
    // A newcomer's home: no service configuration, so the script starts the local fake.
    environment.insert(QStringLiteral("HOME"), home);
    // These would take precedence over the folders under HOME and lead back to the real user's
    // files.
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment.remove(QStringLiteral("XDG_CACHE_HOME"));
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    environment.insert(QStringLiteral("VELTRANA_LANGUAGE"), language);
    // A newcomer here signs in by the device code on screen. A browser installed for other tests
    // (one that cannot even start as root) would take the sign-in page instead, and the screen
    // would wait on it rather than show the code.
    environment.insert(QStringLiteral("BROWSER"), QStringLiteral("false"));
    if (!scratchParent.isEmpty())
        environment.insert(QStringLiteral("TMPDIR"), scratchParent);
    m_process.setProcessEnvironment(environment);
    // Qt's warnings go to stderr; merging puts them in the log that expectNoQmlWarnings()
    // searches. Both settings must come before start().
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(logPath);
    m_process.start(QStringLiteral("bash"), {QStringLiteral(VELTRANA_SOURCE_DIR "/scripts/run")});
}

ScriptRun::~ScriptRun()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(10000)) {
        // The app goes first: once the script is dead the app gets another parent, and appPid() no
        // longer finds it.
        if (const pid_t app = appPid())
            ::kill(app, SIGKILL);
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString ScriptRun::output() const
{
    QFile file(m_logPath);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

pid_t ScriptRun::appPid() const
{
    const QString script = QString::number(m_process.processId());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(stat.readAll());
        // The name may itself hold spaces or brackets, so the fields are counted from the last
        // bracket. "70 (veltrana) S 65 ..." leaves "S 65 ...", whose second field is the parent's
        // pid.
        const qsizetype close = text.lastIndexOf(u')');
        const QString name = text.mid(text.indexOf(u'(') + 1, close - text.indexOf(u'(') - 1);
        const QStringList fields = text.mid(close + 2).split(u' ');
        if (name == QLatin1String("veltrana") && fields.value(1) == script)
            return pid_t(pid);
    }
    return 0;
}

std::optional<std::chrono::milliseconds> ScriptRun::terminate(std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    ::kill(pid_t(m_process.processId()), SIGTERM);
    // On a timeout the script is left running, for the destructor to end.
    if (!m_process.waitForFinished(int(limit.count())))
        return std::nullopt;
    return std::chrono::milliseconds(timer.elapsed());
}

std::chrono::milliseconds processorTime(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(stat.readAll());
    // After the name: state is field 3, utime and stime fields 14 and 15.
    const QStringList fields = text.mid(text.lastIndexOf(u')') + 2).split(u' ');
    // The list starts at field 3, so field n is at index n - 3. At 100 ticks a second, 250 ticks
    // make 2500 ms.
    const long long ticks = fields.value(11).toLongLong() + fields.value(12).toLongLong();
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

} // namespace veltrana::journey
