#include "VeltranaPhone/gfn/games/GameFilterModel.h"
#include "VeltranaPhone/gfn/games/GamesViewModel.h"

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

// The same keystroke through the view model, as the store screen's search field sends it: the
// base count, the filtered list and the row-by-row update of the grid's list model.
class InstantCatalog final : public GamesCatalogClient
{
public:
    explicit InstantCatalog(QList<GameInfo> games) : m_games(std::move(games)) {}
    QCoro::Task<QList<GameInfo>> fetchCatalog(QString, QString, std::optional<QString>, CancellationToken) override
    {
        co_return m_games;
    }
    QCoro::Task<QList<GameInfo>> fetchLibrary(QString, QString, std::optional<QString>, CancellationToken) override
    {
        co_return QList<GameInfo>();
    }
    QCoro::Task<std::optional<GameInfo>> fetchAppData(QString, QString, QString, std::optional<QString>,
                                                      CancellationToken) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<QString> setVariantOwned(QString, QString id, bool, CancellationToken) override { co_return id; }
    QCoro::Task<QMap<QString, GFNGameAvailability>> fetchAvailability(QString, QString, QString,
                                                                      std::optional<QString>, CancellationToken) override
    {
        co_return {};
    }

private:
    QList<GameInfo> m_games;
};

class InstantAccount final : public GamesAccount
{
public:
    [[nodiscard]] std::optional<AuthSession> session() const override
    {
        AuthSession session;
        session.provider.idpId = QStringLiteral("bench-idp");
        session.user.userId = QStringLiteral("bench-user");
        return session;
    }
    QCoro::Task<QString> validServiceToken(CancellationToken) override { co_return QStringLiteral("token"); }
    QCoro::Task<QString> refreshAfterRejectedToken(QString, CancellationToken) override { co_return QStringLiteral("token"); }
};

void keystrokeThroughTheViewModel(benchmark::State &state)
{
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    GamesViewModelServices services;
    services.gamesClient = std::make_shared<InstantCatalog>(catalog(2000));
    services.localeCodeProvider = [] { return QStringLiteral("en_US"); };
    services.screenMaximumFramesPerSecond = [] { return 60; };
    GamesViewModel model(std::move(services));
    InstantAccount account;
    bool loaded = false;
    [](GamesViewModel &model, InstantAccount &account, bool &loaded) -> QCoro::Task<> {
        co_await model.loadInitialData(&account);
        loaded = true;
    }(model, account, loaded);
    while (!loaded)
        QCoreApplication::processEvents();
    model.setStoreSortOrder(LibrarySortOrder(state.range(0)));
    const QStringList typed{"e", "ep", "epo", "ep", "e", ""};
    int next = 0;
    for (auto _ : state)
        model.setStoreSearchText(typed.at(next++ % typed.size()));
    state.counters["games"] = double(model.mainGames().size());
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
