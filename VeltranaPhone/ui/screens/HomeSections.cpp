/*
 * Picks the content of a home page from lists it is handed: the game to continue, rows by genre,
 * the most frequent genre, a game's running session and its banner artwork. The functions keep no
 * state, and an empty result or nullopt means there is nothing to show.
 */
#include "VeltranaPhone/ui/screens/HomeSections.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace veltrana::home {

std::optional<Hero> chooseHero(const std::optional<ResumableSession> &resumable, const QList<GameInfo> &running,
                               const QList<GameInfo> &recent, const QList<GameInfo> &favourites)
{
    if (resumable)
        return Hero{Hero::Kind::resume, resumable->game, resumable};
    if (!running.isEmpty())
        return Hero{Hero::Kind::running, running.first(), std::nullopt};
    if (!recent.isEmpty())
        return Hero{Hero::Kind::recent, recent.first(), std::nullopt};
    // A favourite has no kind of its own and is presented as recent.
    if (!favourites.isEmpty())
        return Hero{Hero::Kind::recent, favourites.first(), std::nullopt};
    return std::nullopt;
}

QList<GameInfo> gamesOfGenre(const QList<GameInfo> &catalog, const QString &genreKey, qsizetype limit)
{
    QList<GameInfo> games;
    QSet<QString> taken;
    for (const GameInfo &game : catalog) {
        // Checked before adding, so a limit of 0 or less gives an empty list.
        if (games.size() >= limit)
            break;
        // Only games actually added enter `taken`, so a record rejected for its genre does not
        // block a later one with the same id.
        if (game.isInLibrary || taken.contains(game.id) || !game.normalizedGenres().contains(genreKey))
            continue;
        taken.insert(game.id);
        games.append(game);
    }
    return games;
}

std::optional<QString> featuredGenre(const QList<GameInfo> &recent, const QList<GameInfo> &favourites,
                                     const QList<GameInfo> &library)
{
    // Pointers avoid copying the records; they stay valid because the caller's lists outlive this
    // call and are not changed.
    QList<const GameInfo *> source;
    for (const GameInfo &game : recent)
        source.append(&game);
    for (const GameInfo &game : favourites)
        source.append(&game);
    // The library is consulted only when both lists are empty, not when their games merely have no
    // genres.
    if (source.isEmpty()) {
        for (const GameInfo &game : library)
            source.append(&game);
    }
    QHash<QString, int> counts;
    for (const GameInfo *game : source) {
        for (const QString &genre : game->normalizedGenres()) {
            if (genre != freeToPlayGenre)
                ++counts[genre];
        }
    }
    std::optional<QString> best;
    int bestCount = 0;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        // QHash iterates in no fixed order, so ties need the key comparison to give a stable
        // answer: ACTION 3 and RPG 3 yields ACTION whichever comes first.
        if (!best || it.value() > bestCount || (it.value() == bestCount && it.key() < *best)) {
            best = it.key();
            bestCount = it.value();
        }
    }
    return best;
}

std::optional<ActiveSessionInfo> activeSessionFor(const GameInfo &game, const QList<ActiveSessionInfo> &sessions)
{
    for (const ActiveSessionInfo &session : sessions) {
        // Skipped up front so that the comparison below can dereference the id.
        if (!session.appId)
            continue;
        const bool matches = std::any_of(game.variants.begin(), game.variants.end(), [&session](const GameVariant &v) {
            return v.appId && *v.appId == *session.appId;
        });
        if (matches)
            return session;
    }
    return std::nullopt;
}

QString heroArtworkUrl(const GameInfo &game)
{
    if (game.heroBannerUrl)
        return *game.heroBannerUrl;
    if (game.heroImageUrl)
        return *game.heroImageUrl;
    return game.screenshots.isEmpty() ? QString() : game.screenshots.first();
}

} // namespace veltrana::home
