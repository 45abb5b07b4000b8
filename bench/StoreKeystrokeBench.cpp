// Keystroke and facet latency of the store screen with its grid on screen, at 2,000, 10,000 and
// 100,000 games, widening and narrowing. For each change: how long the main thread was held at
// a stretch (the search call itself, or the longest single event it led to until the new grid
// was drawn), and how long until that frame. Percentiles over a few dozen changes; figures, not
// pass/fail. Runs on the display given (Xvfb) or offscreen.
#include "bench/BenchCatalog.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

Q_IMPORT_QML_PLUGIN(Veltrana_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ArtworkPlugin)

namespace {

using namespace veltrana;
using namespace veltrana::bench;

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
        const bool handled = QGuiApplication::notify(receiver, event);
        longestNs = std::max(longestNs, timer.nsecsElapsed());
        --m_depth;
        return handled;
    }

    qint64 longestNs = 0;

private:
    int m_depth = 0;
};

struct Figures
{
    std::vector<double> heldMs;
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

// One change of the view model, measured until the grid shows its outcome.
bool measure(TimedApplication &app, QQuickView &view, GamesViewModel &model, const std::function<void()> &change,
             Figures &figures)
{
    bool applied = false;
    bool drawn = false;
    QObject context;
    QObject::connect(&model, &GamesViewModel::filteredStoreGamesChanged, &context, [&] { applied = true; });
    QObject::connect(&view, &QQuickWindow::frameSwapped, &context, [&] { drawn = applied; });
    app.longestNs = 0;
    QElapsedTimer since;
    since.start();
    change();
    const double callMs = double(since.nsecsElapsed()) / 1e6;
    while (!drawn && since.elapsed() < 20'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    if (!drawn)
        return false;
    figures.shownMs.push_back(double(since.nsecsElapsed()) / 1e6);
    figures.heldMs.push_back(std::max(callMs, double(app.longestNs) / 1e6));
    return true;
}

void report(const char *what, int games, const Figures &figures)
{
    std::printf("%-22s %7d games  held p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms   shown p50 %7.1f ms  (%zu changes)\n",
                what, games, percentile(figures.heldMs, 0.5), percentile(figures.heldMs, 0.99),
                percentile(figures.heldMs, 1.0), percentile(figures.shownMs, 0.5), figures.heldMs.size());
    std::fflush(stdout);
}

void run(TimedApplication &app, int size, int rounds)
{
    auto model = loadedViewModel(catalog(size));
    while (model->filteredStoreGames().size() != size)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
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
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    // Each typed text changes the list: narrowing from the whole catalog, then widening back.
    const QStringList narrowing{"", "r", "ra", "racer", "racer f", "racer fr"};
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
    for (const int size : {2000, 10'000, 100'000})
        run(app, size, quick ? 2 : (size >= 100'000 ? 4 : 10));
    return 0;
}
