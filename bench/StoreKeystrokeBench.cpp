// Keystroke and facet latency of the store screen with its grid on screen, at 2,000, 10,000 and
// 100,000 games, widening and narrowing. For each change: how long the main thread was held at
// a stretch (the search call itself, or the longest single event it led to until the new grid
// was drawn), and how long until that frame. Percentiles over a few dozen changes; figures, not
// pass/fail. Held times are given in the wall clock and in the main thread's own CPU time, which
// a machine busy with other work does not stretch. VELTRANA_KEYSTROKE_SIZES=2000,10000 picks the
// sizes; VELTRANA_KEYSTROKE_WHICH=1 names each new longest event. Runs on the display given
// (Xvfb) or offscreen.
#include "bench/BenchCatalog.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <time.h>

Q_IMPORT_QML_PLUGIN(Veltrana_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ArtworkPlugin)

namespace {

using namespace veltrana;
using namespace veltrana::bench;

qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Times every event the main thread handles at the outermost level.
class TimedApplication final : public QGuiApplication
{
public:
    using QGuiApplication::QGuiApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth++ > 0) {
            const bool handled = QGuiApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuBefore = threadCpuNs();
        const bool handled = QGuiApplication::notify(receiver, event);
        if (timer.nsecsElapsed() > longestNs && qEnvironmentVariableIsSet("VELTRANA_KEYSTROKE_WHICH"))
            std::fprintf(stderr, "  longest so far: event %d to %s, %.2f ms\n", int(event->type()),
                         receiver->metaObject()->className(), double(timer.nsecsElapsed()) / 1e6);
        longestNs = std::max(longestNs, timer.nsecsElapsed());
        longestCpuNs = std::max(longestCpuNs, threadCpuNs() - cpuBefore);
        --m_depth;
        return handled;
    }

    qint64 longestNs = 0;
    // The same in the thread's own CPU time, which a machine busy with other work does not stretch.
    qint64 longestCpuNs = 0;

private:
    int m_depth = 0;
};

struct Figures
{
    std::vector<double> heldMs;
    std::vector<double> heldCpuMs;
    std::vector<double> shownMs;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

constexpr auto storeScreen = R"(
import QtQuick
import Veltrana.Screens
Item {
    PhoneStoreView {
        anchors.fill: parent
        viewModel: gamesViewModel
        metrics: ({ cardWidth: 108, gridMinimum: 104, heroHeight: 220 })
    }
})";

// Runs the event loop, sleeping between events, until `done` or `limitMs` have passed.
void waitUntil(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer since;
    since.start();
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done() || since.elapsed() >= limitMs)
            loop.quit();
    });
    tick.start(2);
    if (!done())
        loop.exec();
}

// One change of the view model, measured until the grid shows its outcome.
bool measure(TimedApplication &app, QQuickView &view, GamesViewModel &model, const std::function<void()> &change,
             Figures &figures)
{
    bool applied = false;
    bool drawn = false;
    QObject context;
    QObject::connect(&model, &GamesViewModel::filteredStoreGamesChanged, &context, [&] { applied = true; });
    app.longestNs = 0;
    app.longestCpuNs = 0;
    QElapsedTimer since;
    since.start();
    const qint64 callCpuStart = threadCpuNs();
    double shownMs = 0;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &context, [&] {
        if (applied && !drawn)
            shownMs = double(since.nsecsElapsed()) / 1e6;
        drawn = applied;
    });
    change();
    const double callMs = double(since.nsecsElapsed()) / 1e6;
    const double callCpuMs = double(threadCpuNs() - callCpuStart) / 1e6;
    // Slept, not spun: a spinning main thread would take a core from the worker and the renderer.
    waitUntil([&] { return drawn; }, 20'000);
    if (!drawn)
        return false;
    figures.shownMs.push_back(shownMs);
    figures.heldMs.push_back(std::max(callMs, double(app.longestNs) / 1e6));
    figures.heldCpuMs.push_back(std::max(callCpuMs, double(app.longestCpuNs) / 1e6));
    return true;
}

void report(const char *what, int games, const Figures &figures)
{
    std::printf("%-18s %6d games  held p50 %6.2f p99 %6.2f ms (CPU p50 %6.2f p99 %6.2f ms)  shown p50 %6.1f ms  (%zu)\n",
                what, games, percentile(figures.heldMs, 0.5), percentile(figures.heldMs, 0.99),
                percentile(figures.heldCpuMs, 0.5), percentile(figures.heldCpuMs, 0.99),
                percentile(figures.shownMs, 0.5), figures.heldMs.size());
    std::fflush(stdout);
}

void run(TimedApplication &app, int size, int rounds)
{
    auto model = loadedViewModel(catalog(size));
    waitUntil([&] { return model->filteredStoreGames().size() == size; }, 600'000);
    QQuickView view;
    view.rootContext()->setContextProperty(QStringLiteral("gamesViewModel"), model.get());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent component(view.engine());
    component.setData(storeScreen, QUrl(QStringLiteral("file:///veltrana-bench/Store.qml")));
    auto *root = qobject_cast<QQuickItem *>(component.create(view.rootContext()));
    if (!root) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return;
    }
    view.setContent(QUrl(), &component, root);
    view.resize(1280, 800);
    view.show();
    waitUntil([] { return false; }, 1000);

    // Each typed text changes the list: narrowing from the whole catalog, then widening back.
    // Every step changes the list: a text that matches the same games as the one before would
    // draw nothing new and only wait out the time limit.
    const QStringList narrowing{"", "r", "ra", "racer", "racer f"};
    Figures narrow, widen, facetOn, facetOff;
    const QString genre = model->storeFilterOptions().genres.isEmpty() ? QString()
                                                                       : model->storeFilterOptions().genres.first().id;
    for (int round = 0; round < rounds; ++round) {
        for (qsizetype i = 1; i < narrowing.size(); ++i)
            measure(app, view, *model, [&] { model->setStoreSearchText(narrowing.at(i)); }, narrow);
        for (qsizetype i = narrowing.size() - 2; i >= 0; --i)
            measure(app, view, *model, [&] { model->setStoreSearchText(narrowing.at(i)); }, widen);
        if (!genre.isEmpty()) {
            measure(app, view, *model, [&] { model->toggleStoreFilter(QStringLiteral("genres"), genre); }, facetOn);
            measure(app, view, *model, [&] { model->toggleStoreFilter(QStringLiteral("genres"), genre); }, facetOff);
        }
    }
    report("search narrowing", size, narrow);
    report("search widening", size, widen);
    report("genre facet on", size, facetOn);
    report("genre facet off", size, facetOff);
    delete root;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    QList<int> sizes{2000, 10'000, 100'000};
    if (const QString given = qEnvironmentVariable("VELTRANA_KEYSTROKE_SIZES"); !given.isEmpty()) {
        sizes.clear();
        for (const QString &size : given.split(QLatin1Char(',')))
            sizes.append(size.toInt());
    }
    for (const int size : sizes)
        run(app, size, quick ? 2 : (size >= 100'000 ? 4 : 10));
    return 0;
}
