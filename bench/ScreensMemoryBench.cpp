// Resident memory of the screens with artwork: at start, after browsing home, library, store and
// a game's detail, and after scrolling the whole store grid of 2,000 games once and a second
// time. Box art comes from a loopback HTTPS server, in a process of its own so that its memory
// is not counted, through the app's own artwork pipeline, whose decoded images are held to a
// budget: the second pass should add nothing. Each pass is read twice: as it ends, while the
// loads it started for the cards scrolled past still run (the "loading" column, work in flight
// that the pipeline lets finish for its cache), and once they have ended ("settled"), which is
// what the pass kept. The settled figures of the two passes are the ones to compare. With
// software GL (Mesa's llvmpipe under Xvfb) the driver's vertex buffers, which a GPU keeps in its
// own memory, sit in the process's heap and vary by a megabyte or two from pass to pass;
// QT_QUICK_BACKEND=software measures the client without them. Figures, not pass/fail. Runs on
// the display given (Xvfb) or offscreen. VELTRANA_MEMORY_GAMES changes the size of the store,
// VELTRANA_MEMORY_PASSES the passes (two at least); VELTRANA_MEMORY_NO_ART=1 leaves the games
// without box art.
#include "VeltranaPhone/core/FreedMemoryReturn.h"
#include "VeltranaPhone/gfn/artwork/ArtworkImagePipeline.h"
#include "VeltranaPhone/gfn/artwork/SharedArtwork.h"
#include "bench/BenchCatalog.h"
#include "tests/e2e/FakeHTTPSServer.h"
#include "tests/e2e/TestCertificateAuthority.h"
#include "tests/gfn/artwork/ArtworkFixtures.h"
#include "tests/ui/screens/ScreenWindow.h"
#include "tests/ui/screens/ScreensFixture.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <malloc.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Veltrana_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ArtworkPlugin)

namespace {

using namespace veltrana;
using namespace veltrana::testing;
using namespace std::chrono_literals;

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// malloc's arenas: the main one and one per thread that allocated while the others were busy.
int mallocArenas()
{
    char *text = nullptr;
    size_t length = 0;
    FILE *stream = open_memstream(&text, &length);
    if (!stream)
        return 0;
    malloc_info(0, stream);
    std::fclose(stream);
    const int arenas = int(QByteArray(text, qsizetype(length)).count("<heap nr="));
    std::free(text);
    return arenas;
}

// The box art's server, run in a child forked before anything else so that its requests, its
// TLS sessions and its buffers stay out of the figures: one picture for every URL, encoded once,
// as a JPEG as covers come (a barely compressed PNG weighs 400 KB and fills the disk cache at
// 500 pictures), over connections kept alive as a content server's are: closed after each
// picture, every fetch was a TLS handshake of its own, and the sessions each left in the client's
// TLS context grew the figures by some 12 KiB a picture. It says its port and where its CA's
// certificate is on `reply`, and ends, removing its CA's folder, once `lifeline` closes: when the
// bench is done with it or has ended in any way.
int serveArt(int argc, char **argv, int reply, int lifeline)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    QCoreApplication app(argc, argv);
    try {
        e2e::TestCertificateAuthority authority;
        e2e::FakeHTTPSServer server(authority.serverConfiguration(), QHostAddress::LocalHost);
        server.setKeepAlive(true);
        const QByteArray art = encoded(artworkPicture(300, 450), "JPG");
        server.route("/art/", [art](const e2e::HTTPSRequest &) { return e2e::HTTPSResponse{200, art, "image/jpeg"}; });
        const QByteArray line =
            QByteArray::number(server.port()) + ' ' + authority.caCertificatePath().toUtf8() + '\n';
        if (write(reply, line.constData(), size_t(line.size())) != line.size())
            return 1;
        close(reply);
        QSocketNotifier closed(lifeline, QSocketNotifier::Read);
        QObject::connect(&closed, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        return QCoreApplication::exec();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "the box art's server: %s\n", error.what());
        return 1;
    }
}

// The pictures the artwork pipeline stored on disk, one file each: how many were fetched, up to
// what the disk cache keeps.
qlonglong storedPictures(const QString &caches)
{
    qlonglong count = 0;
    for (QDirIterator files(caches, QDir::Files, QDirIterator::Subdirectories); files.hasNext(); files.next())
        ++count;
    return count;
}

// The heap in use beside the resident size tells memory held from memory freed but kept, which
// malloc's arenas hold on to ("kept free"); the loads still running are those of cards scrolled
// past, which the pipeline lets finish.
void report(const QString &when, const QString &caches)
{
    // As a user pausing: what the art cache let go of is given back after a quiet second.
    processEventsFor(1500ms);
    const ArtworkImagePipeline &pipeline = ArtworkImagePipeline::shared();
    const struct mallinfo2 heap = mallinfo2();
    constexpr double mebibyte = 1024.0 * 1024.0;
    std::printf("%-24s RSS %7.1f MiB   heap in use %7.1f MiB   kept free %6.1f MiB in %2d arenas   decoded box art %5.1f MiB in %3lld images   %4lld stored   %4lld loading\n",
                qPrintable(when), residentMiB(), double(heap.uordblks + heap.hblkhd) / mebibyte, double(heap.fordblks) / mebibyte,
                mallocArenas(), double(pipeline.totalCost(ArtworkKind::boxArt)) / mebibyte,
                pipeline.cachedCount(ArtworkKind::boxArt), storedPictures(caches),
                qlonglong(pipeline.inFlightCount()));
    std::fflush(stdout);
}

constexpr auto homeScreen = R"(
    anchors.fill: parent
    PhoneHomeView { anchors.fill: parent; viewModel: gamesViewModel; account: gamesAccount; actions: gameActions })";
constexpr auto libraryScreen = R"(
    anchors.fill: parent
    PhoneLibraryView { anchors.fill: parent; viewModel: gamesViewModel; account: gamesAccount; actions: gameActions })";
constexpr auto storeScreen = R"(
    anchors.fill: parent
    PhoneStoreView { anchors.fill: parent; viewModel: gamesViewModel; account: gamesAccount; actions: gameActions })";
constexpr auto detailScreen = R"(
    anchors.fill: parent
    PhoneGameDetailView { anchors.fill: parent; viewModel: gamesViewModel; game: detailGame })";

// Until the art loads still running have ended, as a user who stops scrolling would wait; bounded,
// for a server that stopped answering.
void waitForLoadsToEnd()
{
    const ArtworkImagePipeline &pipeline = ArtworkImagePipeline::shared();
    QElapsedTimer clock;
    clock.start();
    while (pipeline.inFlightCount() > 0 && clock.elapsed() < 300'000)
        processEventsFor(100ms);
}

// Page by page to the end of the grid and back to the top, each page left long enough for its box
// art to arrive. Each step runs from the event loop, as a flick does: objects the grid lets go of
// are deleted once the loop runs again, which a step made from outside any loop would put off.
void scrollThrough(QQuickItem *grid)
{
    QEventLoop loop;
    QTimer step;
    double y = 0;
    QObject::connect(&step, &QTimer::timeout, &loop, [&] {
        const double page = grid->height();
        const double end = std::max(0.0, grid->property("contentHeight").toDouble() - page);
        if (y > end) {
            grid->setProperty("contentY", 0.0);
            loop.quit();
            return;
        }
        grid->setProperty("contentY", std::min(y, end));
        y += page;
    });
    step.start(120);
    loop.exec();
    processEventsFor(300ms);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int reply[2];
    int lifeline[2];
    if (pipe(reply) != 0 || pipe(lifeline) != 0)
        return 1;
    const pid_t artServer = fork();
    if (artServer < 0)
        return 1;
    if (artServer == 0) {
        close(reply[0]);
        close(lifeline[1]);
        return serveArt(argc, argv, reply[1], lifeline[0]);
    }
    close(reply[1]);
    close(lifeline[0]);
    const auto stopArtServer = qScopeGuard([artServer, lifeline] {
        close(lifeline[1]);
        waitpid(artServer, nullptr, 0);
    });
    // As the app does before its application object.
    giveLargeBlocksTheirOwnPages();
    QGuiApplication app(argc, argv);

    QFile fromServer;
    if (!fromServer.open(reply[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        std::fprintf(stderr, "cannot read from the box art's server\n");
        return 1;
    }
    const QList<QByteArray> said = fromServer.readLine().trimmed().split(' ');
    const QList<QSslCertificate> trusted =
        said.size() == 2 ? QSslCertificate::fromPath(QString::fromUtf8(said.at(1))) : QList<QSslCertificate>();
    if (trusted.isEmpty()) {
        std::fprintf(stderr, "the box art's server did not start\n");
        return 1;
    }
    const QString artBase = QStringLiteral("https://127.0.0.1:%1").arg(QString::fromUtf8(said.at(0)));
    QTemporaryDir cacheFolder;
    const QString caches = cacheFolder.path();
    ArtworkImageFetcher::Configuration configuration;
    configuration.diskCacheDirectory = caches;
    configuration.trustedCertificates = trusted;
    configureSharedArtwork(configuration);
    report(QStringLiteral("start"), caches);

    const int size = qEnvironmentVariableIntValue("VELTRANA_MEMORY_GAMES") > 0
                         ? qEnvironmentVariableIntValue("VELTRANA_MEMORY_GAMES")
                         : 2000;
    const bool withArt = !qEnvironmentVariableIsSet("VELTRANA_MEMORY_NO_ART");
    QList<GameInfo> games = bench::catalog(size);
    for (GameInfo &game : games)
        game.boxArtUrl = withArt ? artBase + QStringLiteral("/art/") + game.id + QStringLiteral(".png") : QString();
    ScreensFixture screens;
    screens.load(games, {}, {});
    RecordingActions actions;
    const QVariantMap context{{"gamesViewModel", QVariant::fromValue<QObject *>(&screens.viewModel())},
                              {"gamesAccount", QVariant::fromValue<QObject *>(&screens.account)},
                              {"gameActions", QVariant::fromValue<QObject *>(&actions)},
                              {"detailGame", QVariant::fromValue(games.at(0))}};
    for (const char *screen : {homeScreen, libraryScreen, storeScreen, detailScreen}) {
        ScreenWindow window(QString::fromUtf8(screen), context, {1280, 800});
        processEventsFor(1500ms);
    }
    report(QStringLiteral("after browsing"), caches);

    ScreenWindow store(QString::fromUtf8(storeScreen), context, {1280, 800});
    processEventsFor(1000ms);
    QQuickItem *grid = store.find(QStringLiteral("gameGrid"));
    if (!grid) {
        std::fprintf(stderr, "no store grid\n");
        return 1;
    }
    const int passes = std::max(2, qEnvironmentVariableIntValue("VELTRANA_MEMORY_PASSES"));
    for (int pass = 1; pass <= passes; ++pass) {
        const QString when = pass == 1   ? QStringLiteral("scrolled once")
                             : pass == 2 ? QStringLiteral("scrolled twice")
                                         : QStringLiteral("pass %1").arg(pass);
        scrollThrough(grid);
        report(when, caches);
        waitForLoadsToEnd();
        report(when + QStringLiteral(", settled"), caches);
    }
    return 0;
}
