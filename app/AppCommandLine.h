#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <optional>

class QCoreApplication;
class QElapsedTimer;

namespace veltrana {

class AppComposition;

// The app's command line: --help, --version and the screenshot of a root screen once it is
// drawn. A test build adds its own options to the parser before process().
class AppCommandLine
{
public:
    struct Screenshot
    {
        QString screen; // a root screen's name: "signIn", "mainTabs", ...
        QString path;   // the PNG file to write
    };

    AppCommandLine();

    [[nodiscard]] QCommandLineParser &parser() { return m_parser; }
    // Prints and exits for --help and --version; an unknown option, a stray argument or half a
    // screenshot request ends the process with an error and a hint.
    void process(const QCoreApplication &app);
    [[nodiscard]] std::optional<Screenshot> screenshot() const;
    // What the command line asked of the running app; once the window is loaded.
    void install(AppComposition &composition, const QElapsedTimer &sinceStart) const;

    // Checks the arguments (the program name first); none when they are sound, otherwise the
    // reason. --help and --version are sound.
    [[nodiscard]] std::optional<QString> check(const QStringList &arguments);

private:
    QCommandLineParser m_parser;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
    QCommandLineOption m_screenshotScreen{QStringLiteral("screenshot-on"),
                                          QStringLiteral("Once the root screen <screen> (signIn, mainTabs, ...) is "
                                                         "drawn whole (the main tabs with their first box art), save it to the "
                                                         "--screenshot file and quit."),
                                          QStringLiteral("screen")};
    QCommandLineOption m_screenshotPath{QStringLiteral("screenshot"),
                                        QStringLiteral("The PNG file --screenshot-on writes."), QStringLiteral("path")};
};

} // namespace veltrana
