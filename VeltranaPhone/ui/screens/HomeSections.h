#pragma once

#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/gfn/session/ActiveSessionInfo.h"
#include "VeltranaPhone/model/GameInfo.h"

#include <QList>
#include <QString>

#include <optional>

namespace veltrana::home {

// The game the home page offers to continue, first match wins: the session the user left, a
// running game, the last played game, a favourite.
struct Hero
{
    enum class Kind { resume, running, recent };
    Kind kind = Kind::recent;
    GameInfo game;
    std::optional<ResumableSession> resumable; // only for `resume`
};

[[nodiscard]] std::optional<Hero> chooseHero(const std::optional<ResumableSession> &resumable,
                                             const QList<GameInfo> &running, const QList<GameInfo> &recent,
                                             const QList<GameInfo> &favourites);

// Catalog games outside the cloud library that carry the genre key, one per id, in catalog
// order, at most `limit`: the free-to-play row and the featured-genre row.
inline constexpr qsizetype rowLimit = 20;
[[nodiscard]] QList<GameInfo> gamesOfGenre(const QList<GameInfo> &catalog, const QString &genreKey,
                                           qsizetype limit = rowLimit);

inline const QString freeToPlayGenre = QStringLiteral("FREE_TO_PLAY");

// The genre the user plays most, counted over recents and favourites (a game in both counts
// twice), or over the library when both are empty; ties go to the key that sorts first. Free to
// play is a price, not a taste, so it never counts.
[[nodiscard]] std::optional<QString> featuredGenre(const QList<GameInfo> &recent, const QList<GameInfo> &favourites,
                                                   const QList<GameInfo> &library);

// The first listed session whose app id is that of one of the game's variants; ids that are
// absent never match.
[[nodiscard]] std::optional<ActiveSessionInfo> activeSessionFor(const GameInfo &game,
                                                                const QList<ActiveSessionInfo> &sessions);

// The artwork of a wide banner: the banner, else the hero image (an empty one counts as given),
// else the first screenshot; empty for none.
[[nodiscard]] QString heroArtworkUrl(const GameInfo &game);

} // namespace veltrana::home
