// Cold start of the app to the first frame of its window and to that of its whole sign-in
// screen, beside a bare Qt Quick window
// started the same way, the two taking turns so that both meet the same load: a new process each
// round, the app with empty folders (nothing stored, so the root goes restoration -> redirect ->
// sign-in). Reports for each the time from starting the process to its saying the frame was
// drawn, the program's own figure from main to the frame, and the ratio of the two starts. Runs
// on the display given (Xvfb) or offscreen.
// Twice: once as a first start, with empty caches, and once as every later start is, with the
// caches (Mesa's compiled shaders, Qt's program binaries) that the program's previous start left,
// its settings and data still empty. The app runs against the local fake service, started once
// here on loopback (the sign-in screen is whole once the fake's providers are listed); without
// it the app would look for the real service.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

QString fromEnvironment(const char *name, const char *fallback)
{
    const QByteArray given = qgetenv(name);
    return given.isEmpty() ? QString::fromLocal8Bit(fallback) : QString::fromLocal8Bit(given);
}

struct Start
{
    double toWindowFrameMs = 0; // process start to the window's first frame, whatever it shows
    double toFrameMs = 0;       // process start to the line saying the screen's frame was drawn
    double ownMs = 0;           // the program's own figure, from main
};

// The local fake service for the app's starts, on loopback, until it goes.
class LocalFake
{
public:
    explicit LocalFake(const QString &program)
    {
        m_process.setProgram(program);
        m_process.setArguments({QStringLiteral("--write-auth-config"), configuration()});
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start();
        QElapsedTimer since;
        since.start();
        QByteArray output;
        while (since.elapsed() < 10'000 && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(50);
            output += m_process.readAll();
            if (output.contains("client configuration written"))
                return;
        }
        std::fprintf(stderr, "the local fake service did not start:\n%s\n", output.constData());
    }
    ~LocalFake()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5'000))
            m_process.kill();
        m_process.waitForFinished(5'000);
    }
    [[nodiscard]] bool listens() const { return QFileInfo(configuration()).size() > 0; }
    // The app's service settings, which each start copies into its own configuration folder.
    [[nodiscard]] QString configuration() const { return m_folder.filePath(QStringLiteral("gfn-auth.ini")); }

private:
    QTemporaryDir m_folder;
    QProcess m_process;
};

// `caches`: the cache folder to start with, or empty for a new one. `serviceSettings`: the app's
// service settings, put in its configuration folder.
std::optional<Start> startOnce(const QString &program, const QStringList &arguments, const QString &caches = {},
                               const QString &serviceSettings = {})
{
    QTemporaryDir scratch;
    if (!serviceSettings.isEmpty()) {
        const QString folder = scratch.filePath(QStringLiteral("config/brenhallow/Veltrana"));
        QDir().mkpath(folder);
        QFile::copy(serviceSettings, folder + QStringLiteral("/gfn-auth.ini"));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), scratch.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), caches.isEmpty() ? scratch.filePath(QStringLiteral("cache")) : caches);
    if (env.value(QStringLiteral("DISPLAY")).isEmpty())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess process;
    process.setProcessEnvironment(env);
    QStringList args = arguments;
    args.replaceInStrings(QStringLiteral("SCRATCH"), scratch.path());
    QElapsedTimer since;
    since.start();
    process.start(program, args);
    QByteArray output;
    // The bare window's only frame is both; the app says when its window first drew, and then
    // when the screen it was asked for was whole.
    const QRegularExpression windowFrame(QStringLiteral("first frame of the window after \\d+ ms"));
    const QRegularExpression frame(QStringLiteral("first frame of the screen after (\\d+) ms"));
    std::optional<Start> start;
    std::optional<double> windowAt;
    while (since.elapsed() < 30'000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(20);
        output += process.readAllStandardOutput();
        const QString text = QString::fromLocal8Bit(output);
        if (!windowAt && windowFrame.match(text).hasMatch())
            windowAt = double(since.nsecsElapsed()) / 1e6;
        if (const auto match = frame.match(text); match.hasMatch()) {
            const double at = double(since.nsecsElapsed()) / 1e6;
            start = Start{windowAt.value_or(at), at, match.captured(1).toDouble()};
            break;
        }
    }
    if (!process.waitForFinished(10'000)) {
        process.kill();
        process.waitForFinished(5'000);
    }
    return start;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString veltrana = fromEnvironment("VELTRANA_APP", VELTRANA_APP_PATH);
    const QString bare = fromEnvironment("VELTRANA_BARE_WINDOW", VELTRANA_BARE_WINDOW_PATH);
    const LocalFake fake(fromEnvironment("VELTRANA_FAKE_GFN", VELTRANA_FAKE_GFN_PATH));
    if (!fake.listens())
        return 1;
    const QString service = fake.configuration();
    const QStringList appArguments{QStringLiteral("--screenshot-on"), QStringLiteral("signIn"),
                                   QStringLiteral("--screenshot"), QStringLiteral("SCRATCH/shot.png")};
    int rounds = qEnvironmentVariableIntValue("VELTRANA_COLD_START_ROUNDS");
    if (rounds <= 0)
        rounds = 7;
    // Each program's caches of the later starts, filled by one start before the rounds.
    const QTemporaryDir appCaches;
    const QTemporaryDir bareCaches;
    if (!startOnce(veltrana, appArguments, appCaches.path(), service) || !startOnce(bare, {}, bareCaches.path())) {
        std::fprintf(stderr, "a first start to fill the caches did not draw its first frame\n");
        return 1;
    }
    for (const bool keptCaches : {false, true}) {
        std::vector<double> appWindow, appFrame, appOwn, bareFrame, bareOwn;
        for (int round = 0; round < rounds; ++round) {
            const std::optional<Start> a =
                startOnce(veltrana, appArguments, keptCaches ? appCaches.path() : QString(), service);
            const std::optional<Start> b = startOnce(bare, {}, keptCaches ? bareCaches.path() : QString());
            if (!a || !b) {
                std::fprintf(stderr, "round %d: %s did not draw its first frame\n", round,
                             !a ? "the app" : "the bare window");
                return 1;
            }
            appWindow.push_back(a->toWindowFrameMs);
            appFrame.push_back(a->toFrameMs);
            appOwn.push_back(a->ownMs);
            bareFrame.push_back(b->toFrameMs);
            bareOwn.push_back(b->ownMs);
        }
        std::printf("%s start to first frame, median of %d alternating rounds\n",
                    keptCaches ? "later (caches kept)" : "first (caches empty)", rounds);
        const double bareMs = std::max(1.0, median(bareFrame));
        std::printf("  app, window       %7.1f ms from process start\n", median(appWindow));
        std::printf("  app, sign-in      %7.1f ms from process start, %7.1f ms from main\n", median(appFrame),
                    median(appOwn));
        std::printf("  bare Qt Quick     %7.1f ms from process start, %7.1f ms from main\n", median(bareFrame),
                    median(bareOwn));
        std::printf("  ratio, window     %7.2fx from process start\n", median(appWindow) / bareMs);
        std::printf("  ratio, sign-in    %7.2fx from process start\n", median(appFrame) / bareMs);
    }
    return 0;
}
