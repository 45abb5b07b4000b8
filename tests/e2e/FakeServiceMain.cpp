// veltrana-fake-gfn: the fake GFN service as a program, for trying the client by hand.

#include "tests/e2e/FakeGFNService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

int quitPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = write(quitPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A local fake of the GFN service, on loopback only."));
    parser.addHelpOption();
    const QCommandLineOption codec(QStringLiteral("codec"), QStringLiteral("H264, H265 or AV1."), QStringLiteral("codec"),
                                   QStringLiteral("H264"));
    const QCommandLineOption httpsPort(QStringLiteral("https-port"), QStringLiteral("HTTPS port (0: any free one)."),
                                       QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption signalingPort(QStringLiteral("signaling-port"), QStringLiteral("WSS port (0: any free one)."),
                                           QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption pendingPolls(QStringLiteral("pending-polls"),
                                          QStringLiteral("Device-code polls before the sign-in is approved."),
                                          QStringLiteral("count"), QStringLiteral("2"));
    const QCommandLineOption storePendingPolls(QStringLiteral("store-pending-polls"),
                                               QStringLiteral("Token polls before a Steam link is approved."),
                                               QStringLiteral("count"), QStringLiteral("2"));
    const QCommandLineOption authConfig(QStringLiteral("write-auth-config"),
                                        QStringLiteral("Write the client's gfn-auth.ini for this service to this path."),
                                        QStringLiteral("path"));
    const QCommandLineOption runningSession(QStringLiteral("running-session"),
                                            QStringLiteral("List a session of the third catalog game as already running."));
    const QCommandLineOption queueAdverts(QStringLiteral("queue-adverts"),
                                          QStringLiteral("Make queued sessions watch an advert, a clip the service serves."));
    const QCommandLineOption queuePlaces(QStringLiteral("queue-places"),
                                         QStringLiteral("The queue place a new session starts at."),
                                         QStringLiteral("count"), QStringLiteral("3"));
    const QCommandLineOption limitOneSession(QStringLiteral("limit-one-session"),
                                             QStringLiteral("Refuse a new session while the account runs one."));
    parser.addOptions({codec, httpsPort, signalingPort, pendingPolls, storePendingPolls, authConfig, runningSession,
                       queueAdverts, queuePlaces, limitOneSession});
    parser.process(app);

    veltrana::e2e::FakeGFNServiceOptions options;
    options.videoCodec = parser.value(codec).toUpper();
    options.httpsPort = quint16(parser.value(httpsPort).toUInt());
    options.signalingPort = quint16(parser.value(signalingPort).toUInt());
    options.pendingPolls = parser.value(pendingPolls).toInt();
    options.roads.queueAdverts = parser.isSet(queueAdverts);
    options.roads.limitOneSession = parser.isSet(limitOneSession);
    options.queuePlaces = parser.value(queuePlaces).toInt();
    options.storeAccounts.pendingPolls = parser.value(storePendingPolls).toInt();
    if (options.videoCodec != QLatin1String("H264") && options.videoCodec != QLatin1String("H265")
        && options.videoCodec != QLatin1String("AV1")) {
        std::fprintf(stderr, "unknown codec %s\n", qPrintable(options.videoCodec));
        return 2;
    }

    try {
        veltrana::e2e::FakeGFNService service(options);
        if (parser.isSet(authConfig))
            service.writeAuthConfiguration(parser.value(authConfig));
        if (parser.isSet(runningSession)) {
            const auto &game = service.catalog().games().at(2);
            std::printf("running in the cloud: %s (%s)\n", qPrintable(game.title),
                        qPrintable(service.addRunningSession(game.variants.first().id)));
        }
        std::printf("HTTPS (login, sessions, membership, server info): %s\n", qPrintable(service.baseURL()));
        std::printf("catalog (GraphQL at /graphql, public game list, artwork at /img/): %s\n", qPrintable(service.baseURL()));
        std::printf("store accounts (GraphQL at /lcars/graphql, linking and syncs under /v1/): %s\n",
                    qPrintable(service.baseURL()));
        std::printf("signaling: %s\n", qPrintable(service.signalingURL()));
        std::printf("test CA (trust only for this run): %s\n", qPrintable(service.caCertificatePath()));
        std::printf("video: %s with Opus audio; Ctrl-C stops\n", qPrintable(options.videoCodec));
        if (parser.isSet(authConfig))
            std::printf("client configuration written to %s\n", qPrintable(parser.value(authConfig)));
        std::fflush(stdout);

        // Stop through the event loop, so the temporary CA folder is removed on the way out.
        if (pipe(quitPipe) != 0)
            return 1;
        QSocketNotifier notifier(quitPipe[0], QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        return app.exec();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "fake service failed to start: %s\n", error.what());
        return 1;
    }
}
