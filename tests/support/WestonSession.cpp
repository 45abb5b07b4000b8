/*
 * Starts a weston of the test's own, on top of an Xvfb of its own when a mouse is wanted, and
 * reads what they print. The session's constructor does the whole start-up in order: runtime
 * folder, X server, compositor, then the wait for the compositor's socket. It gives up at the
 * first obstacle and leaves a message in `skipped` or `failed`, so look at both before using
 * clientEnvironment. The processes run through OutputReadingProcess, which gathers complete lines
 * in m_lines and marks with m_taken how far callers have consumed them.
 */
#include "tests/support/WestonSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

namespace veltrana::testing {

using namespace std::chrono_literals;

OutputReadingProcess::OutputReadingProcess()
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

OutputReadingProcess::~OutputReadingProcess()
{
    stop();
}

bool OutputReadingProcess::start(const QString &program, const QStringList &arguments,
                                 const QProcessEnvironment &environment)
{
    m_process.setProcessEnvironment(environment);
    m_process.start(program, arguments);
    return m_process.waitForStarted(5000);
}

std::optional<QString> OutputReadingProcess::waitFor(const QRegularExpression &pattern, std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Reading and matching come before the checks for time and exit, so lines already there
        // are searched even with a zero limit, and so is the last output of a process that has
        // ended.
        readLines();
        while (m_taken < m_lines.size())
            if (const QString &line = m_lines[m_taken++]; pattern.match(line).hasMatch())
                return line;
        if (clock.elapsed() >= limit.count() || m_process.state() == QProcess::NotRunning)
            return std::nullopt;
        // Returns early when output arrives; the 50 ms cap keeps the limit and the process state
        // checked in between.
        m_process.waitForReadyRead(50);
    }
}

QStringList OutputReadingProcess::collect(const QRegularExpression &pattern, std::chrono::milliseconds settle)
{
    QThread::msleep(settle.count());
    readLines();
    QStringList found;
    for (; m_taken < m_lines.size(); ++m_taken)
        if (pattern.match(m_lines[m_taken]).hasMatch())
            found << m_lines[m_taken];
    return found;
}

std::optional<int> OutputReadingProcess::waitForExit(std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    // Read as it goes: a full pipe would stall the process.
    while (m_process.state() != QProcess::NotRunning && clock.elapsed() < limit.count()) {
        m_process.waitForFinished(100);
        readLines();
    }
    readLines();
    // A crash gives no exit code either, just like running past the limit. The process is not
    // stopped here in that case.
    if (m_process.state() != QProcess::NotRunning || m_process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return m_process.exitCode();
}

QString OutputReadingProcess::transcript()
{
    readLines();
    return m_lines.join(QLatin1Char('\n'));
}

void OutputReadingProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Asked politely first, then killed: this blocks for about 4 seconds at most.
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(1000);
    }
}

void OutputReadingProcess::readLines()
{
    // The tail without a newline waits in m_partial for the next read: "ab" and then "c\nd" give
    // the line "abc" and keep "d". Decoding whole lines only also keeps a UTF-8 character split
    // between two reads intact.
    m_partial += m_process.readAll();
    for (qsizetype end; (end = m_partial.indexOf('\n')) >= 0; m_partial.remove(0, end + 1))
        m_lines << QString::fromUtf8(m_partial.left(end));
}

namespace {

// One name shared by weston's --socket, the file waited for and the clients' WAYLAND_DISPLAY. It
// can be fixed because each session has its own runtime folder.
const QString socketName = QStringLiteral("weston-test");

} // namespace

WestonSession::WestonSession(bool withMouse, QSize output)
{
    const QString weston = QStandardPaths::findExecutable(QStringLiteral("weston"));
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    // Xvfb is needed only with a mouse; a headless session runs without it.
    if (weston.isEmpty() || (withMouse && xvfb.isEmpty())) {
        skipped = QStringLiteral("weston or Xvfb is not installed (scripts/install-deps)");
        return;
    }
    if (!m_runtime.isValid()) {
        failed = QStringLiteral("no runtime folder");
        return;
    }
    // Wayland clients refuse a runtime folder others can read.
    QFile::setPermissions(m_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    m_environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QStringList arguments = {QStringLiteral("--socket=") + socketName, QStringLiteral("--shell=kiosk-shell.so"),
                             QStringLiteral("--no-config"), QStringLiteral("--idle-time=0")};
    if (withMouse) {
        // At a number of its own, never by -displayfd's scan from 0: from a private network the
        // shared server's abstract socket is out of sight, so the scan would take the shared
        // display's number, unlink its /tmp/.X11-unix socket on the way up, and every test in
        // another network namespace would lose the shared display. The socket file stays: the
        // test's copy on Wayland runs in a network namespace of its own and connects through it.
        std::optional<QString> number;
        for (int attempt = 0; attempt < 20 && !number; ++attempt) {
            // From 100 to 899, spread by process id so that tests running side by side seldom try
            // the same number. Process 1234 tries 8638 % 800 + 100 = 738 first, then 775. The step
            // of 37 shares no factor with 800, so the 20 attempts are all different.
            const int candidate = 100 + int((QCoreApplication::applicationPid() * 7 + attempt * 37) % 800);
            // The lock file marks a number in use; skipping it still costs an attempt.
            if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(candidate)))
                continue;
            if (!m_x.start(xvfb,
                           {QStringLiteral(":%1").arg(candidate), QStringLiteral("-displayfd"), QStringLiteral("1"),
                            QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24"),
                            QStringLiteral("-nolisten"), QStringLiteral("tcp")},
                           m_environment)) {
                failed = QStringLiteral("Xvfb did not start");
                return;
            }
            // Xvfb prints its number on stdout once it is ready. The anchored pattern keeps log
            // lines that merely contain the number from matching. If another server took the
            // number meanwhile and Xvfb exits, waitFor returns without sitting out the 10 seconds,
            // and the next number is tried.
            number = m_x.waitFor(QRegularExpression(QStringLiteral("^%1$").arg(candidate)), 10s);
            if (!number)
                m_x.stop();
        }
        if (!number) {
            failed = QStringLiteral("Xvfb gave no display: ") + m_x.transcript();
            return;
        }
        m_display = QLatin1Char(':') + *number;
        // Set before weston starts, since its X11 backend connects to this display;
        // clientEnvironment hands the same value on.
        m_environment.insert(QStringLiteral("DISPLAY"), m_display);
        arguments << QStringLiteral("--backend=x11-backend.so") << QStringLiteral("--use-pixman")
                  << QStringLiteral("--width=%1").arg(output.width()) << QStringLiteral("--height=%1").arg(output.height());
    } else {
        m_environment.remove(QStringLiteral("DISPLAY"));
        arguments << QStringLiteral("--backend=headless-backend.so");
    }
    if (!m_compositor.start(weston, arguments, m_environment)) {
        failed = QStringLiteral("weston did not start");
        return;
    }
    // Its socket is there once it takes clients.
    const QString socket = m_runtime.filePath(socketName);
    QElapsedTimer clock;
    clock.start();
    // The result is dropped: the call is there to wait a little and keep weston's output read,
    // while the socket file decides.
    while (!QFileInfo::exists(socket) && clock.elapsed() < 10000)
        (void)m_compositor.waitFor(QRegularExpression(QStringLiteral("^$^")), 50ms);
    if (!QFileInfo::exists(socket))
        failed = QStringLiteral("weston made no socket: ") + m_compositor.transcript();
}

WestonSession::~WestonSession()
{
    // The compositor goes before the X server it may be connected to. The runtime folder, declared
    // first among the private members, is removed after both.
    m_compositor.stop();
    m_x.stop();
}

QProcessEnvironment WestonSession::clientEnvironment() const
{
    QProcessEnvironment environment = m_environment;
    // A bare name, which clients look up in the XDG_RUNTIME_DIR already set in the copied
    // environment.
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socketName);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("QT_WAYLAND_DISABLE_WINDOWDECORATION"), QStringLiteral("1"));
    return environment;
}

} // namespace veltrana::testing
