/*
 * Checks the rules behind the home page, the game detail page and the card grid: which game
 * becomes the hero, what fills a genre row, which genre is featured, which session belongs to a
 * game, and how texts, artwork and columns are chosen. The functions take plain values and return
 * plain values, so no event loop or fixture is needed. Several tests walk a table of cases and
 * name the failing one through SCOPED_TRACE.
 */
#include "VeltranaPhone/ui/screens/AdaptiveGrid.h"
#include "VeltranaPhone/ui/screens/HomeSections.h"
#include "VeltranaPhone/ui/screens/PhoneGameDetailModel.h"
#include "tests/gfn/games/GamesTestSupport.h"

#include <gtest/gtest.h>

using namespace veltrana;
using namespace veltrana::testing;

namespace {

// Sets the two things the genre rows filter by, the genres and the library flag. The title is
// derived from the id and plays no part.
GameInfo genred(QString id, QStringList genres, bool inLibrary = false)
{
    GameInfo g = game(id, QStringLiteral("Game ") + id, {}, std::move(genres));
    g.isInLibrary = inLibrary;
    return g;
}

// Fills in only the game and a session id, which is enough to tell a resume hero from the others.
ResumableSession resumableOf(const GameInfo &g)
{
    ResumableSession session;
    session.game = g;
    session.session.sessionId = QStringLiteral("left-session");
    return session;
}

// The first four cases drop the strongest candidate one at a time, so the next in rank has to win
// although the weaker ones are still there.
TEST(HomeHero, FirstMatchWinsFromResumeThroughRunningRecentAndFavourites)
{
    const GameInfo resumed = game("r", "Resumed");
    const GameInfo running = game("run", "Running");
    const GameInfo recent = game("rec", "Recent");
    const GameInfo favourite = game("fav", "Favourite");
    struct Case
    {
        const char *name;
        bool resumable;
        QList<GameInfo> running, recent, favourites;
        // Without a value the case expects no hero, and its gameId is not compared.
        std::optional<home::Hero::Kind> kind;
        QString gameId;
    };
    const Case cases[] = {
        {"resume beats everything", true, {running}, {recent}, {favourite}, home::Hero::Kind::resume, "r"},
        {"running beats recent", false, {running}, {recent}, {favourite}, home::Hero::Kind::running, "run"},
        {"recent beats favourites", false, {}, {recent}, {favourite}, home::Hero::Kind::recent, "rec"},
        {"a favourite comes back as recent", false, {}, {}, {favourite}, home::Hero::Kind::recent, "fav"},
        {"nothing: no hero", false, {}, {}, {}, std::nullopt, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto hero = home::chooseHero(c.resumable ? std::optional(resumableOf(resumed)) : std::nullopt, c.running,
                                           c.recent, c.favourites);
        // Fatal on purpose: once both sides agree, c.kind holds a value wherever hero does and can
        // be dereferenced below.
        ASSERT_EQ(hero.has_value(), c.kind.has_value());
        if (!hero)
            continue;
        EXPECT_EQ(hero->kind, *c.kind);
        EXPECT_EQ(hero->game.id, c.gameId);
        // Only a resume hero carries the session to return to; the other kinds leave it empty.
        EXPECT_EQ(hero->resumable.has_value(), *c.kind == home::Hero::Kind::resume);
    }
}

TEST(HomeRows, GenreRowsSkipTheLibraryRepeatsAndStopAtTwenty)
{
    // For free to play, "2" drops out as a library game and the second "1" as a repeat, while "4"
    // matches although it is spelled with hyphens and in lower case. That leaves 1 and 4, in
    // catalog order.
    QList<GameInfo> catalog{genred("1", {"Free to Play"}), genred("2", {"Free to Play"}, true), genred("1", {"Free to Play"}),
                            genred("3", {"Action"}), genred("4", {"free-to-play", "Action"})};
    EXPECT_EQ(idsOf(home::gamesOfGenre(catalog, home::freeToPlayGenre)), (QStringList{"1", "4"}));
    EXPECT_EQ(idsOf(home::gamesOfGenre(catalog, QStringLiteral("ACTION"))), (QStringList{"3", "4"}));
    EXPECT_TRUE(home::gamesOfGenre(catalog, QStringLiteral("PUZZLE")).isEmpty());

    // Thirty matching games with ids 0 to 29: the row keeps the first twenty, so its last id is
    // 19.
    QList<GameInfo> many;
    for (int i = 0; i < 30; ++i)
        many.append(genred(QString::number(i), {"Free to Play"}));
    const QList<GameInfo> row = home::gamesOfGenre(many, home::freeToPlayGenre);
    ASSERT_EQ(row.size(), 20);
    EXPECT_EQ(row.last().id, QStringLiteral("19"));
}

TEST(HomeRows, FeaturedGenreCountsRecentsAndFavouritesTwiceAndBreaksTiesByKey)
{
    const GameInfo adventure = genred("a", {"Adventure"});
    const GameInfo action = genred("b", {"Action", "Free to Play"});
    const GameInfo racing = genred("c", {"Racing"});
    struct Case
    {
        const char *name;
        QList<GameInfo> recent, favourites, library;
        std::optional<QString> genre;
    };
    // In the first case Adventure and Action both count one, as the Free to Play genre of the
    // second game is skipped. ACTION sorts before ADVENTURE and wins although its game is listed
    // second.
    const Case cases[] = {
        {"tie goes to the first key", {adventure, action}, {}, {}, QString("ACTION")},
        // Adventure is recent and a favourite: two against one.
        {"a game in both lists counts twice", {adventure, racing}, {adventure}, {}, QString("ADVENTURE")},
        {"the library only when both lists are empty", {}, {}, {racing}, QString("RACING")},
        {"the library is not counted beside recents", {action}, {}, {racing, racing}, QString("ACTION")},
        {"free to play never counts", {genred("f", {"Free to Play"})}, {}, {}, std::nullopt},
        {"nothing to count", {}, {}, {}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(home::featuredGenre(c.recent, c.favourites, c.library), c.genre);
    }
}

TEST(HomeRows, ARunningGameFindsTheFirstListedSessionOfOneOfItsVariants)
{
    const GameInfo g = game("1", "One", {variant("v1", "STEAM", false, std::nullopt, QString("app-a")),
                                         variant("v2", "EPIC", false, std::nullopt, QString("app-b")), variant("v3", "GOG")});
    const auto session = [](QString id, std::optional<QString> appId) {
        ActiveSessionInfo s;
        s.sessionId = std::move(id);
        s.appId = std::move(appId);
        return s;
    };
    // The order of the sessions decides, not that of the variants: s0 has no app id, s1 matches no
    // variant, and s2 comes before s3 although app-a belongs to the first variant.
    EXPECT_EQ(home::activeSessionFor(g, {session("s0", std::nullopt), session("s1", "app-x"), session("s2", "app-b"),
                                         session("s3", "app-a")})
                  ->sessionId,
              QStringLiteral("s2"));
    // A variant without an app id never matches a session without one.
    EXPECT_FALSE(home::activeSessionFor(g, {session("s0", std::nullopt)}));
    EXPECT_FALSE(home::activeSessionFor(game("2", "No variants"), {session("s1", "app-a")}));
}

// The fields are filled from the weakest source to the strongest on one game, so each new value
// has to take over from those already set.
TEST(HomeRows, BannerArtworkFallsBackFromBannerToHeroToScreenshot)
{
    GameInfo g = game("1", "One");
    EXPECT_EQ(home::heroArtworkUrl(g), QString());
    g.screenshots = {"shot-1", "shot-2"};
    EXPECT_EQ(home::heroArtworkUrl(g), QStringLiteral("shot-1"));
    // The screenshots are still set, so an empty result shows that the fallback asks whether a
    // hero image was given, not whether it has text.
    g.heroImageUrl = QString();
    EXPECT_EQ(home::heroArtworkUrl(g), QString()) << "an empty hero image counts as given";
    g.heroImageUrl = QStringLiteral("hero");
    g.heroBannerUrl = QStringLiteral("banner");
    EXPECT_EQ(home::heroArtworkUrl(g), QStringLiteral("banner"));
}

TEST(GameDetailTexts, MakersAndStoreSegments)
{
    struct Makers
    {
        std::optional<QString> developer, publisher;
        QString line;
    };
    // The separator appears only between two different names. Equal names are shown once, and an
    // empty name counts like a missing one.
    const Makers makers[] = {
        {QString("Studio"), QString("House"), "Studio · House"},
        {QString("Same"), QString("Same"), "Same"},
        {std::nullopt, QString("House"), "House"},
        {QString(""), QString(""), ""},
        {std::nullopt, std::nullopt, ""},
    };
    for (const Makers &m : makers) {
        GameInfo g = game("1", "One");
        g.developer = m.developer;
        g.publisher = m.publisher;
        EXPECT_EQ(detail::makersLine(g), m.line);
    }
    // The check mark follows the variant's third argument, and the store key is turned into a
    // readable name whatever its case.
    EXPECT_EQ(detail::storeSegmentLabel(variant("v", "STEAM", true)), QStringLiteral("Steam ✓"));
    EXPECT_EQ(detail::storeSegmentLabel(variant("v", "epic games", false)), QStringLiteral("Epic Games"));
}

TEST(GameDetailLayout, TwoColumnsOnlyWhenTheirNaturalWidthFits)
{
    // 420 + 24 + at least 260.
    EXPECT_TRUE(detail::wideLayoutFits(704, 0));
    EXPECT_FALSE(detail::wideLayoutFits(703, 0));
    // A natural width above 260 takes the place of that minimum: 420 + 24 + 300 = 744. In the next
    // check 420 + 24 + 2000 is far more than 1400.
    EXPECT_TRUE(detail::wideLayoutFits(744, 300));
    EXPECT_FALSE(detail::wideLayoutFits(1400, 2000)) << "a long description gives one column";
}

TEST(AdaptiveGridColumns, ColumnsGrowUpToTheCapBeforeAnotherIsAdded)
{
    struct Case
    {
        double width, minimum;
        int columns;
        double cellWidth;
    };
    // Columns are 12 apart, and a further one is added only when every cell keeps the minimum. At
    // 200 two cells would need 220, so one remains, and its 200 is capped at 140.4. At 343 three
    // cells need 336 and share the 319 left after two gaps. At 700 four cells need 636, while five
    // would need 798.
    const Case cases[] = {
        {50, 104, 1, 50}, // narrower than one card: still one column
        {104, 104, 1, 104},
        {200, 104, 1, 104 * 1.35}, // capped, centred in its share
        {220, 104, 2, 104}, // 2 × 104 + 12
        {343, 104, 3, (343.0 - 24) / 3},
        {700, 150, 4, (700.0 - 36) / 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        const AdaptiveGrid grid = AdaptiveGrid::forWidth(c.width, c.minimum);
        EXPECT_EQ(grid.columns, c.columns);
        EXPECT_DOUBLE_EQ(grid.cellWidth, c.cellWidth);
        // The lower bound gives way when the whole grid is narrower than one card: at width 50 the
        // cell is 50, not 104.
        EXPECT_GE(grid.cellWidth, std::min(c.width, c.minimum));
        EXPECT_LE(grid.cellWidth, c.minimum * 1.35);
    }
}

} // namespace
