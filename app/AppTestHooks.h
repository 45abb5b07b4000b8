#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QString>

#include <memory>

class QQmlApplicationEngine;

namespace veltrana {

class AuthManager;
class ShellRoot;
class ShellServices;
namespace test {
class VirtualSDLPad;
}

// What tests and the cold-start benchmark ask of a running app, from its command line: a
// screenshot of a root screen once drawn, a sign-in started without the sign-in screen's button,
// and a whole game played from the tab view (first catalog game, stream screenshot, leave).
class AppTestHooks
{
public:
    AppTestHooks();
    ~AppTestHooks();
    void addOptions(QCommandLineParser &parser);
    // Before anything of the app is built: the virtual pad, ahead of the app's controller hubs.
    void prepare(const QCommandLineParser &parser);
    // Installs what the command line asked for; call once the window is loaded.
    void install(const QCommandLineParser &parser, QQmlApplicationEngine &engine, ShellRoot &root,
                 ShellServices &services, AuthManager &auth, const QElapsedTimer &sinceStart);

private:
    QCommandLineOption m_screenshotScreen{QStringLiteral("screenshot-on"),
                                          QStringLiteral("Root screen to capture (signIn, mainTabs, ...)."),
                                          QStringLiteral("screen")};
    QCommandLineOption m_screenshotPath{QStringLiteral("screenshot"), QStringLiteral("PNG file to write."),
                                        QStringLiteral("path")};
    QCommandLineOption m_signIn{QStringLiteral("sign-in"),
                                QStringLiteral("Start the device-code sign-in once the sign-in screen shows.")};
    QCommandLineOption m_playFolder{QStringLiteral("play-first-game"),
                                    QStringLiteral("Play the catalog's first game from the tabs, leave it once it "
                                                   "streams and quit; screenshots go to the folder."),
                                    QStringLiteral("folder")};
    QCommandLineOption m_virtualPad{QStringLiteral("virtual-pad"),
                                    QStringLiteral("Attach a virtual game controller pressed by the commands on "
                                                   "standard input; screenshots go to the folder."),
                                    QStringLiteral("folder")};
    std::unique_ptr<test::VirtualSDLPad> m_pad;
};

} // namespace veltrana
