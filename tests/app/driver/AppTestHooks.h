#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <memory>

namespace veltrana {

class AppComposition;
namespace test {
class VirtualSDLPad;
}

// What tests ask of a running app, from the test build's command line: a sign-in started
// without the sign-in screen's button, a whole game played from the tab view (first catalog
// game, stream screenshot, leave) and a virtual game controller driven from standard input.
class AppTestHooks
{
public:
    AppTestHooks();
    ~AppTestHooks();
    void addOptions(QCommandLineParser &parser);
    // Before anything of the app is built: the virtual pad, ahead of the app's controller hubs.
    void prepare(const QCommandLineParser &parser);
    // Installs what the command line asked for; call once the window is loaded.
    void install(const QCommandLineParser &parser, AppComposition &composition);

private:
    QCommandLineOption m_signIn{QStringLiteral("sign-in"),
                                QStringLiteral("Start the device-code sign-in once the sign-in screen shows.")};
    QCommandLineOption m_playFolder{QStringLiteral("play-first-game"),
                                    QStringLiteral("Play the catalog's first game from the tabs, leave it once it "
                                                   "streams and quit; screenshots go to the folder."),
                                    QStringLiteral("folder")};
    QCommandLineOption m_endRunning{QStringLiteral("end-running-session"),
                                    QStringLiteral("Play the game the service runs elsewhere for the account: keep "
                                                   "it when asked, retry, end it when asked and quit once the game "
                                                   "streams; screenshots go to the folder."),
                                    QStringLiteral("folder")};
    QCommandLineOption m_virtualPad{QStringLiteral("virtual-pad"),
                                    QStringLiteral("Attach a virtual game controller pressed by the commands on "
                                                   "standard input; screenshots go to the folder."),
                                    QStringLiteral("folder")};
    std::unique_ptr<test::VirtualSDLPad> m_pad;
};

} // namespace veltrana
