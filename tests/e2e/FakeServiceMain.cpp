// veltrana-fake-gfn: the fake GFN service as a program, for trying the client by hand.

#include "VeltranaPhone/model/StreamSettings.h"
#include "tests/e2e/FakeGFNService.h"
#include "tests/e2e/FakeStreamClipCache.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// Carries a signal into the event loop: onSignal() writes to end 1 and a notifier in main()
// watches end 0. Both stay -1 until main() opens the pipe, which it does before installing the
// handlers.
int quitPipe[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions. write() is one,
// QCoreApplication::quit() is not, so the quitting is left to the notifier. The byte's value does
// not matter, as nobody reads it.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = write(quitPipe[1], &byte, 1);
}

// The build runs this once, so no test and no first demo run waits for an encoder.
int makeAllClips(const veltrana::e2e::FakeVideoOptions &video)
{
    veltrana::e2e::StreamClipCache cache(video.clipFolder.isEmpty() ? veltrana::e2e::StreamClipCache::defaultFolder()
                                                                     : video.clipFolder);
    // Two sets of options times three codecs give up to six clips, all in the one cache folder
    // chosen above. The second set is the default-constructed one the tests use, so its clips are
    // made whatever size was asked for.
    for (const auto &options : {video, veltrana::e2e::FakeVideoOptions{}})
        for (const char *codec : {"H264", "H265", "AV1"}) {
            const auto spec = options.clipSpec(QString::fromLatin1(codec), options.bitrateKbps);
            if (cache.cached(spec))
                continue;
            // The first failure ends the run with status 1, which main() returns, so a build step
            // calling this fails too. Clips already cached are skipped above when it is run again.
            try {
                QElapsedTimer clock;
                clock.start();
                const auto clip = cache.clip(spec);
                std::printf("made %s in %.1f s\n", qPrintable(spec.cacheName()), double(clock.elapsed()) / 1000.0);
            } catch (const std::exception &error) {
                std::fprintf(stderr, "cannot make %s: %s\n", qPrintable(spec.cacheName()), error.what());
                return 1;
            }
        }
    return 0;
}

} // namespace

// Reads the options, checks the picture, then either makes the clips and quits or starts the
// service and runs until SIGINT or SIGTERM. Returns 2 for option values it refuses and 1 when the
// clips, the service or the pipe cannot be made. The application object comes first because the
// parser reads its arguments and the service's sockets need its event loop.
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
    // An option without a value name is a plain switch, read with isSet() further down.
    const QCommandLineOption runningSession(QStringLiteral("running-session"),
                                            QStringLiteral("List a session of the third catalog game as already running."));
    const QCommandLineOption queueAdverts(QStringLiteral("queue-adverts"),
                                          QStringLiteral("Make queued sessions watch an advert, a clip the service serves."));
    const QCommandLineOption queuePlaces(QStringLiteral("queue-places"),
                                         QStringLiteral("The queue place a new session starts at."),
                                         QStringLiteral("count"), QStringLiteral("3"));
    // The picture a game server sends; the end-to-end tests ask for a small one where they need speed.
    const auto realistic = veltrana::e2e::FakeVideoOptions::realistic();
    // The default is written in the same WIDTHxHEIGHT form a user types, so it takes the same path
    // through the parsing and the checks below.
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Picture size, WIDTHxHEIGHT."), QStringLiteral("size"),
                                  QStringLiteral("%1x%2").arg(realistic.width).arg(realistic.height));
    const QCommandLineOption rate(QStringLiteral("fps"), QStringLiteral("Pictures per second."), QStringLiteral("count"),
                                  QString::number(realistic.framesPerSecond));
    const QCommandLineOption bitrate(QStringLiteral("bitrate"),
                                     QStringLiteral("Most video kbit/s sent; a session asking for less gets that."),
                                     QStringLiteral("kbps"), QString::number(realistic.bitrateKbps));
    // The default folder is named only in the help text. Without the option the value is empty,
    // and makeAllClips() turns an empty folder into the default one.
    const QCommandLineOption clipFolder(QStringLiteral("clip-folder"),
                                        QStringLiteral("Where the encoded clips are kept (default: %1).")
                                            .arg(veltrana::e2e::StreamClipCache::defaultFolder()),
                                        QStringLiteral("path"));
    const QCommandLineOption makeClips(QStringLiteral("make-clips"),
                                       QStringLiteral("Encode the clips of all three codecs for these options and the "
                                                      "tests' small ones, if not made yet, and quit."));
    const QCommandLineOption limitOneSession(QStringLiteral("limit-one-session"),
                                             QStringLiteral("Refuse a new session while the account runs one."));
    // There is no default value here, so isSet() can tell "unlimited" from a number that was
    // given.
    const QCommandLineOption playMinutesLeft(QStringLiteral("play-minutes-left"),
                                             QStringLiteral("A time-limited membership with this much play time left "
                                                            "(default: unlimited)."),
                                             QStringLiteral("minutes"));
    // An option has to be registered before process() runs, which itself prints the help or an
    // error and exits the program for --help or an unknown option.
    parser.addOptions({codec, httpsPort, signalingPort, pendingPolls, storePendingPolls, authConfig, runningSession,
                       queueAdverts, queuePlaces, limitOneSession, playMinutesLeft, size, rate, bitrate, clipFolder,
                       makeClips});
    parser.process(app);

    // Starting from the realistic options keeps their values for whatever has no option of its
    // own.
    auto video = realistic;
    // "1280x720" gives two parts. A missing part reads as an empty string and so as 0, which the
    // check below refuses; "1280x720x2" has usable numbers and is caught by the count of parts.
    const QStringList dimensions = parser.value(size).split(QLatin1Char('x'));
    video.width = dimensions.value(0).toInt();
    video.height = dimensions.value(1).toInt();
    video.framesPerSecond = parser.value(rate).toInt();
    video.bitrateKbps = parser.value(bitrate).toInt();
    // The band keeps its share of the picture.
    video.markerBandHeight = video.height / 5;
    video.clipFolder = parser.value(clipFolder);
    // Text that is no number also ends here, since toInt() turns it into 0 and the lower limits
    // are above that: "--fps fast" becomes 0 pictures per second. The upper bitrate limit is the
    // client's own constant, so the two cannot drift apart.
    if (dimensions.size() != 2 || video.width < 64 || video.height < 64 || video.width % 2 || video.height % 2
        || video.width > 7680 || video.height > 4320 || video.framesPerSecond < 1 || video.framesPerSecond > 240
        || video.bitrateKbps < 100 || video.bitrateKbps > veltrana::StreamSettings::maximumBitrateKbps) {
        std::fprintf(stderr, "unusable picture: even size 64x64 to 7680x4320, 1-240 pictures/s, 100-%d kbit/s\n",
                     veltrana::StreamSettings::maximumBitrateKbps);
        return 2;
    }
    // Placed after the picture check, because the clips are made from these values, and before the
    // codec check, because --codec plays no part when all three are made.
    if (parser.isSet(makeClips))
        return makeAllClips(video);

    veltrana::e2e::FakeGFNServiceOptions options;
    // Upper case here lets "h264" pass the exact comparison below.
    options.videoCodec = parser.value(codec).toUpper();
    // Port 0 asks the system for a free port; the addresses printed later show which one it gave.
    options.httpsPort = quint16(parser.value(httpsPort).toUInt());
    options.signalingPort = quint16(parser.value(signalingPort).toUInt());
    options.pendingPolls = parser.value(pendingPolls).toInt();
    options.roads.queueAdverts = parser.isSet(queueAdverts);
    options.roads.limitOneSession = parser.isSet(limitOneSession);
    options.queuePlaces = parser.value(queuePlaces).toInt();
    options.storeAccounts.pendingPolls = parser.value(storePendingPolls).toInt();
    if (parser.isSet(playMinutesLeft)) {
        // A failed toInt() returns 0, which would pass for a membership with no time left, so the
        // flag has to tell the two apart.
        bool number = false;
        options.playMinutesLeft = parser.value(playMinutesLeft).toInt(&number);
        if (!number) {
            std::fprintf(stderr, "--play-minutes-left takes a whole number of minutes\n");
            return 2;
        }
    }
    options.video = video;
    // Output to a pipe or file is buffered in blocks; without the flush, events would show up
    // there long after they happened.
    options.sessionLog = [](const QString &event) {
        std::printf("session: %s\n", qPrintable(event));
        std::fflush(stdout);
    };
    options.signalingLog = [](const QString &event) {
        std::printf("signaling: %s\n", qPrintable(event));
        std::fflush(stdout);
    };
    if (options.videoCodec != QLatin1String("H264") && options.videoCodec != QLatin1String("H265")
        && options.videoCodec != QLatin1String("AV1")) {
        std::fprintf(stderr, "unknown codec %s\n", qPrintable(options.videoCodec));
        return 2;
    }

    // The service lives inside this block, so each way out of it, by return or by exception,
    // destroys it before the program ends.
    try {
        veltrana::e2e::FakeGFNService service(options);
        // Written once the service is up, since a port given as 0 is not known earlier.
        if (parser.isSet(authConfig))
            service.writeAuthConfiguration(parser.value(authConfig));
        if (parser.isSet(runningSession)) {
            // Index 2 is the third game. The catalog must hold at least three, and that one at
            // least one variant, as neither at() nor first() checks for the caller.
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
        std::printf("video: %s %dx%d at %d pictures/s, up to %d kbit/s, with Opus audio; Ctrl-C stops\n",
                    qPrintable(options.videoCodec), video.width, video.height, video.framesPerSecond, video.bitrateKbps);
        if (parser.isSet(authConfig))
            std::printf("client configuration written to %s\n", qPrintable(parser.value(authConfig)));
        // exec() below blocks, so a script reading this through a pipe would otherwise wait for
        // the addresses.
        std::fflush(stdout);

        // Stop through the event loop, so the temporary CA folder is removed on the way out.
        if (pipe(quitPipe) != 0)
            return 1;
        // The order matters: pipe, notifier, then handlers. A signal that comes after the handlers
        // are in place but before exec() leaves its byte in the pipe, and the notifier fires as
        // soon as the loop starts.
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
