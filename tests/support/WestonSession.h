#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <optional>

namespace veltrana::testing {

// A process a test starts, whose output (stdout and stderr in the order written) it reads line by
// line. Stopped when the test ends, whatever happened.
class OutputReadingProcess
{
public:
    OutputReadingProcess();
    ~OutputReadingProcess();

    bool start(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment);
    // The first line after those already taken that matches; the lines before it are taken too.
    std::optional<QString> waitFor(const QRegularExpression &pattern, std::chrono::milliseconds limit);
    // The lines matching among those written so far and within `settle` from now; all are taken.
    QStringList collect(const QRegularExpression &pattern, std::chrono::milliseconds settle);
    // Until it ends by itself, within `limit`; its exit code, or none.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    [[nodiscard]] QString transcript();
    void stop();

private:
    void readLines();

    QProcess m_process;
    QByteArray m_partial;
    QStringList m_lines;
    qsizetype m_taken = 0;
};

// A Wayland compositor (weston) of a test's own, in a runtime folder of its own: on an X server of
// its own too when the test needs a mouse (weston's X11 output, a window of `output`'s size at the
// X screen's corner, gets XTest's events as a real mouse's), headless (and with no seat) otherwise.
// `skipped` says why where weston or Xvfb is not installed; `failed` what went wrong.
class WestonSession
{
public:
    explicit WestonSession(bool withMouse, QSize output = QSize(640, 480));
    ~WestonSession();

    // For a client of the compositor: Qt's Wayland platform, no window decorations (the window's
    // content starts at the output's corner), and DISPLAY the compositor's X server.
    [[nodiscard]] QProcessEnvironment clientEnvironment() const;
    // The X server's display name (":N"), empty when headless.
    [[nodiscard]] const QString &display() const { return m_display; }

    QString skipped;
    QString failed;

private:
    QTemporaryDir m_runtime;
    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();
    QString m_display;
    OutputReadingProcess m_x;
    OutputReadingProcess m_compositor;
};

} // namespace veltrana::testing
