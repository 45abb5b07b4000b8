/*
 * Builds a made-up game catalog and a games view model already filled with it, so that benchmarks
 * can run without a network or a real account. The games are derived from their index alone, so a
 * given size yields the same list on every run. The loading function hands the list to a catalog
 * client that answers from memory, pairs it with an account that is always signed in, and runs the
 * event loop until the model has loaded.
 */
#pragma once

#include "VeltranaPhone/gfn/games/GameFilterModel.h"
#include "VeltranaPhone/gfn/games/GamesViewModel.h"

#include <QCoreApplication>
#include <QLocale>

#include <memory>

namespace veltrana::bench {

// A catalog shaped like the service's: numbered and accented titles, two or three store
// variants a game, genres, subscriptions and features spread over the list.
inline QList<GameInfo> catalog(int size)
{
    const QStringList stores{"STEAM", "Epic Games", "UPLAY", "XBOX", "GOG", "Battle.net"};
    const QStringList words{"Legend", "Époque", "Shadow", "Ōkami", "Racer", "Frontier", "Chronicle", "Straße"};
    const QStringList genres{"Action", "Role-playing", "Strategy", "Racing", "Shooter", "Indie"};
    QList<GameInfo> games;
    for (int i = 0; i < size; ++i) {
        GameInfo game;
        game.id = QString::number(100000 + i);
        // Game 100 is "Racer Chronicle 26": words 100 % 8 = 4 and 14 % 8 = 6, then 100 % 37.
        game.title = words.at(i % words.size()) + QLatin1Char(' ') + words.at((i / 7) % words.size()) + QLatin1Char(' ')
                     + QString::number(i % 37);
        // Both picks can be the same genre, as for games 0 and 8.
        game.genres = QStringList{genres.at(i % genres.size()), genres.at((i / 3) % genres.size())};
        game.isInLibrary = i % 5 == 0;
        game.playType = i % 4 ? GamePlayType::readyToPlay : GamePlayType::installToPlay;
        if (i % 3 == 0)
            game.supportedFeatures = QList{GameFeature::rtx, GameFeature::reflex};
        // Even games get two variants and odd ones three, from consecutive stores, so no store
        // repeats within a game. Game 5 has Battle.net, STEAM and Epic Games.
        for (int k = 0; k < 2 + i % 2; ++k) {
            GameVariant variant;
            variant.id = game.id + QLatin1Char('-') + QString::number(k);
            variant.appStore = stores.at((i + k) % stores.size());
            // Only the first variant of every fifth game is owned.
            variant.isOwned = game.isInLibrary && k == 0;
            if (i % 9 == 0)
                variant.subscriptions = QList{GameSubscription::xboxGamePass};
            game.variants.append(variant);
        }
        games.append(game);
    }
    return games;
}

// A catalog service that answers at once with the given games and an empty library.
class InstantCatalog final : public GamesCatalogClient
{
public:
    explicit InstantCatalog(QList<GameInfo> games) : m_games(std::move(games)) {}
    QCoro::Task<QList<GameInfo>> fetchCatalog(QString, QString, std::optional<QString>, CancellationToken) override
    {
        // Returns a copy and keeps the member, so the catalog can be fetched again.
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
    // Echoes the id and stores nothing, so a later fetch shows the ownership unchanged.
    QCoro::Task<QString> setVariantOwned(QString, QString id, bool, CancellationToken) override { co_return id; }
    QCoro::Task<QMap<QString, GFNGameAvailability>> fetchAvailability(QString, QString, QString,
                                                                      std::optional<QString>, CancellationToken) override
    {
        co_return {};
    }

private:
    QList<GameInfo> m_games;
};

// Always signed in as the same user with a constant token, and a rejected token is replaced by the
// same one.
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

// A games view model that has loaded `games` as its catalog.
inline std::unique_ptr<GamesViewModel> loadedViewModel(QList<GameInfo> games)
{
    // Changes the default for the whole process, so that locale-dependent results do not vary with
    // the machine.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    GamesViewModelServices services;
    services.gamesClient = std::make_shared<InstantCatalog>(std::move(games));
    services.localeCodeProvider = [] { return QStringLiteral("en_US"); };
    services.screenMaximumFramesPerSecond = [] { return 60; };
    auto model = std::make_unique<GamesViewModel>(std::move(services));
    // Static because the model is given its address and outlives this call.
    static InstantAccount account;
    bool loaded = false;
    [](GamesViewModel &model, bool &loaded) -> QCoro::Task<> {
        co_await model.loadInitialData(&account);
        loaded = true;
    }(*model, loaded);
    // Needs an application object on this thread. Returning sooner would leave the coroutine with
    // a dangling reference to the flag.
    while (!loaded)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return model;
}

} // namespace veltrana::bench
