#include "bench/BenchCatalog.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLocale>

namespace {

using namespace veltrana;
using namespace veltrana::bench;

// What the store screen recomputes after one keystroke of search: the base count and the
// filtered, sorted list (the facets are rebuilt too, as after a list change, to bound the worst case).
void oneKeystroke(benchmark::State &state)
{
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    const QList<GameInfo> games = catalog(int(state.range(0)));
    const QSet<QString> favourites{"100001", "100500"};
    const QStringList recent{"100010", "100020"};
    const LibrarySortOrder order = LibrarySortOrder(state.range(1));
    const QStringList typed{"e", "ep", "epo", "époq", "s"};
    int next = 0;
    for (auto _ : state) {
        const QString search = typed.at(next++ % typed.size());
        benchmark::DoNotOptimize(buildFilterOptions(games, favourites, false));
        benchmark::DoNotOptimize(matchingGameCount(games, false, {}, search, favourites));
        benchmark::DoNotOptimize(filteredGames(games, false, {}, search, order, favourites, recent));
    }
}
BENCHMARK(oneKeystroke)
    ->ArgsProduct({{2000}, {int(LibrarySortOrder::defaultOrder), int(LibrarySortOrder::titleAZ),
                            int(LibrarySortOrder::recentFirst)}})
    ->Unit(benchmark::kMillisecond);

// The three parts apart, to see where the time goes.
void facetsOnly(benchmark::State &state)
{
    const QList<GameInfo> games = catalog(2000);
    for (auto _ : state)
        benchmark::DoNotOptimize(buildFilterOptions(games, {}, false));
}
BENCHMARK(facetsOnly)->Unit(benchmark::kMillisecond);

void searchOnly(benchmark::State &state)
{
    const QList<GameInfo> games = catalog(2000);
    for (auto _ : state)
        benchmark::DoNotOptimize(matchingGameCount(games, false, {}, QStringLiteral("epo"), {}));
}
BENCHMARK(searchOnly)->Unit(benchmark::kMillisecond);

void sortOnly(benchmark::State &state)
{
    const QList<GameInfo> games = catalog(2000);
    for (auto _ : state)
        benchmark::DoNotOptimize(filteredGames(games, false, {}, {}, LibrarySortOrder::titleAZ, {}, {}));
}
BENCHMARK(sortOnly)->Unit(benchmark::kMillisecond);

// The same keystroke through the view model, as the store screen's search field sends it: the
// base count, the filtered list and the update of the grid's list model (below the size that
// goes to a worker).
void keystrokeThroughTheViewModel(benchmark::State &state)
{
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    auto model = loadedViewModel(catalog(int(CatalogFilterLane::workerThreshold) - 100));
    model->setStoreSortOrder(LibrarySortOrder(state.range(0)));
    const QStringList typed{"e", "ep", "epo", "ep", "e", ""};
    int next = 0;
    for (auto _ : state)
        model->setStoreSearchText(typed.at(next++ % typed.size()));
    state.counters["games"] = double(model->mainGames().size());
}
BENCHMARK(keystrokeThroughTheViewModel)
    ->Arg(int(LibrarySortOrder::defaultOrder))
    ->Arg(int(LibrarySortOrder::titleAZ))
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
