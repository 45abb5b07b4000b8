#include "VeltranaPhone/gfn/games/GameFilterModel.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLocale>

namespace {

using namespace veltrana;

// A catalog shaped like the service's: numbered and accented titles, two or three store
// variants a game, genres, subscriptions and features spread over the list.
QList<GameInfo> catalog(int size)
{
    const QStringList stores{"STEAM", "Epic Games", "UPLAY", "XBOX", "GOG", "Battle.net"};
    const QStringList words{"Legend", "Époque", "Shadow", "Ōkami", "Racer", "Frontier", "Chronicle", "Straße"};
    const QStringList genres{"Action", "Role-playing", "Strategy", "Racing", "Shooter", "Indie"};
    QList<GameInfo> games;
    for (int i = 0; i < size; ++i) {
        GameInfo game;
        game.id = QString::number(100000 + i);
        game.title = words.at(i % words.size()) + QLatin1Char(' ') + words.at((i / 7) % words.size()) + QLatin1Char(' ')
                     + QString::number(i % 37);
        game.genres = QStringList{genres.at(i % genres.size()), genres.at((i / 3) % genres.size())};
        game.isInLibrary = i % 5 == 0;
        game.playType = i % 4 ? GamePlayType::readyToPlay : GamePlayType::installToPlay;
        if (i % 3 == 0)
            game.supportedFeatures = QList{GameFeature::rtx, GameFeature::reflex};
        for (int k = 0; k < 2 + i % 2; ++k) {
            GameVariant variant;
            variant.id = game.id + QLatin1Char('-') + QString::number(k);
            variant.appStore = stores.at((i + k) % stores.size());
            variant.isOwned = game.isInLibrary && k == 0;
            if (i % 9 == 0)
                variant.subscriptions = QList{GameSubscription::xboxGamePass};
            game.variants.append(variant);
        }
        games.append(game);
    }
    return games;
}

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
