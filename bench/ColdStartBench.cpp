// Cold start of the app to the first frame of its sign-in screen: a new process with empty
// folders each round (nothing stored, so the root goes restoration -> redirect -> sign-in).
// Reports the wall time of the whole process run and the app's own figure from process start to
// the frame. Runs on the display given (Xvfb) or offscreen.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>

namespace {

QString appPath()
{
    const QByteArray given = qgetenv("VELTRANA_APP");
    return given.isEmpty() ? QStringLiteral(VELTRANA_APP_PATH) : QString::fromLocal8Bit(given);
}

void coldStartToSignIn(benchmark::State &state)
{
    double frameMsTotal = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir scratch;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), scratch.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), scratch.filePath(QStringLiteral("cache")));
        if (env.value(QStringLiteral("DISPLAY")).isEmpty())
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess app;
        app.setProcessEnvironment(env);
        state.ResumeTiming();

        app.start(appPath(), {QStringLiteral("--screenshot-on"), QStringLiteral("signIn"), QStringLiteral("--screenshot"),
                              scratch.filePath(QStringLiteral("shot.png"))});
        if (!app.waitForFinished(30'000) || app.exitCode() != 0) {
            state.SkipWithError("the app did not reach the sign-in screen");
            app.kill();
            app.waitForFinished(5'000);
            return;
        }
        state.PauseTiming();
        const QString output = QString::fromLocal8Bit(app.readAllStandardOutput());
        const auto match = QRegularExpression(QStringLiteral("after (\\d+) ms")).match(output);
        if (match.hasMatch()) {
            frameMsTotal += match.captured(1).toDouble();
            ++runs;
        }
        state.ResumeTiming();
    }
    if (runs > 0)
        state.counters["first_frame_ms"] = frameMsTotal / runs;
}

BENCHMARK(coldStartToSignIn)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
