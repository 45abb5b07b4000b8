/*
 * Fixes the rules by which a game list is searched, filtered, counted and sorted. Store names are
 * first reduced to one code each, which both the offered options and the matching rely on.
 * buildFilterOptions tells which values a list can be narrowed by, filteredGames applies a
 * selection, search text and order, and matchingGameCount must agree with its length. The last
 * tests cover ordering and letter case, where the result depends on the locale.
 */
#include "VeltranaPhone/gfn/games/GameFilterModel.h"
#include "tests/gfn/games/GamesTestSupport.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace veltrana;
using namespace veltrana::testing;

namespace {

class GameFilterModelTest : public ::testing::Test
{
protected:
    // Titles are collated by locale, so the default is set before each test to keep the expected
    // orders independent of the machine.
    void SetUp() override { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
};

TEST_F(GameFilterModelTest, NormalizedStoreCodeJoinsWordsAndMapsAliases)
{
    // Case, padding and separators are evened out before aliases apply, and an alias replaces a
    // whole code, not a part: "MICROSOFT" becomes XBOX, while "Microsoft Store" stays
    // MICROSOFT_STORE. Input made only of separators gives an empty code.
    const std::vector<std::pair<QString, QString>> cases{
        {"Battle Net", "BATTLENET"},     {"battle.net", "BATTLENET"},      {"  uplay \n", "UBISOFT"},
        {"Ubisoft Connect", "UBISOFT"},  {"Epic Games", "EPIC_GAMES_STORE"}, {"epic", "EPIC_GAMES_STORE"},
        {"Origin", "EA_APP"},            {"ea", "EA_APP"},                 {"MICROSOFT", "XBOX"},
        {"Microsoft Store", "MICROSOFT_STORE"}, {"nv-bundle", "NV_BUNDLE"}, {"--- ", ""},
        {"steam", "STEAM"},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(normalizedStoreCode(input), expected) << input.toStdString();
}

TEST_F(GameFilterModelTest, EmptyListOffersNothing)
{
    // A favourite id without a game in the list adds nothing, so even the favourite count stays at
    // its default.
    const GameFilterOptions options = buildFilterOptions({}, {QStringLiteral("a")}, false);
    EXPECT_EQ(options, GameFilterOptions());
    EXPECT_EQ(matchingGameCount({}, false, {}, QStringLiteral("x"), {}), 0);
    EXPECT_TRUE(filteredGames({}, false, {}, {}, LibrarySortOrder::titleAZ, {}, {}).isEmpty());
}

TEST_F(GameFilterModelTest, FacetsCountEachGameOnceAndFollowTheScreensVariants)
{
    // Repeats are deliberate: two owned Steam variants in different spellings, "Action" in two
    // cases and HDR listed twice must each count this game once. The Epic variant is not owned, so
    // it is left out of the library's stores.
    GameInfo mixed = game("1", "Mixed", {variant("v1", "STEAM", true), variant("v2", "Epic Games", false),
                                         variant("v3", "steam", true, QList{GameSubscription::ubisoftClassic})},
                          {"Action", "action", "Role-playing"});
    mixed.playType = GamePlayType::installToPlay;
    mixed.supportedFeatures = QList{GameFeature::hdr, GameFeature::hdr, GameFeature::rtx};
    mixed.isInLibrary = true;
    // Neither NV_BUNDLE nor GFN is offered as a store, yet the Game Pass subscription on the
    // bundle variant still counts. The unknown play type is not offered either.
    GameInfo bundled = game("2", "Bundled", {variant("v4", "NV_BUNDLE", true, QList{GameSubscription::xboxGamePass}),
                                             variant("v5", "GFN", true)});
    bundled.playType = GamePlayType::unknown;

    const GameFilterOptions library = buildFilterOptions({mixed, bundled}, {QStringLiteral("2")}, true);
    ASSERT_EQ(library.stores.size(), 1);
    EXPECT_EQ(library.stores.at(0), (GameFilterValueOption{"STEAM", "Steam", 1}));
    ASSERT_EQ(library.genres.size(), 2);
    EXPECT_EQ(library.genres.at(0).id, "ACTION");
    EXPECT_EQ(library.genres.at(0).count, 1);
    // Fixed order whatever the counts, only those present.
    ASSERT_EQ(library.subscriptions.size(), 2);
    EXPECT_EQ(library.subscriptions.at(0), (GameFilterValueOption{"XBOX_GAME_PASS", "Xbox Game Pass", 1}));
    EXPECT_EQ(library.subscriptions.at(1).id, "UBISOFT_CLASSIC");
    ASSERT_EQ(library.playTypes.size(), 1);
    EXPECT_EQ(library.playTypes.at(0).id, "INSTALL_TO_PLAY");
    ASSERT_EQ(library.features.size(), 2);
    EXPECT_EQ(library.features.at(0), (GameFilterValueOption{"rtx", "RTX", 1}));
    EXPECT_EQ(library.features.at(1), (GameFilterValueOption{"hdr", "HDR", 1}));
    EXPECT_EQ(library.libraryCount, 1);
    EXPECT_EQ(library.favoriteCount, 1);

    // Off the library screen, variants that are not owned count too, so Epic Games joins Steam.
    const GameFilterOptions store = buildFilterOptions({mixed, bundled}, {}, false);
    ASSERT_EQ(store.stores.size(), 2);
    EXPECT_EQ(store.stores.at(0), (GameFilterValueOption{"EPIC_GAMES_STORE", "Epic Games", 1}));
    EXPECT_EQ(store.stores.at(1).id, "STEAM");
}

TEST_F(GameFilterModelTest, MatchingRulesWidenWithinAFacetAndNarrowAcross)
{
    // Steam and Game Pass sit on different variants of this game. Choosing both must not match it,
    // although either one alone does.
    GameInfo steamAndPass = game("sp", "Halo Infinite",
                                 {variant("a", "STEAM"), variant("b", "XBOX", false, QList{GameSubscription::xboxGamePass})},
                                 {"Shooter"});
    steamAndPass.supportedFeatures = QList{GameFeature::reflex};
    steamAndPass.playType = GamePlayType::readyToPlay;
    // "Steam" here and "Epic" below are matched against the codes STEAM and EPIC_GAMES_STORE, so
    // stores are compared in normalized form.
    GameInfo plain = game("p", "Portal 2", {variant("c", "Steam")}, {"Puzzle"});
    plain.playType = GamePlayType::unknown;
    GameInfo favourite = game("f", "Fortnite", {variant("d", "Epic")});
    const QList<GameInfo> games{steamAndPass, plain, favourite};
    const QSet<QString> favourites{QStringLiteral("f")};

    struct Case
    {
        const char *name;
        GameFilterState selection;
        QString search;
        QStringList expected;
    };
    GameFilterState storeAndPass;
    storeAndPass.stores = {"STEAM"};
    storeAndPass.subscriptions = {GameSubscription::xboxGamePass};
    GameFilterState storeOnly;
    storeOnly.stores = {"STEAM"};
    GameFilterState passOnly;
    passOnly.subscriptions = {GameSubscription::xboxGamePass};
    GameFilterState bothCollections;
    bothCollections.collections = {GameCollectionFilter::library, GameCollectionFilter::favorites};
    GameFilterState playType;
    playType.playTypes = {GamePlayType::readyToPlay, GamePlayType::unknown};
    GameFilterState feature;
    feature.features = {GameFeature::reflex};
    GameFilterState genres;
    genres.genres = {"PUZZLE", "SHOOTER"};
    // The genres match sp and p, the store matches only f, and no game is in both sets, so the
    // result is empty.
    GameFilterState genreAndStore;
    genreAndStore.genres = {"PUZZLE", "SHOOTER"};
    genreAndStore.stores = {"EPIC_GAMES_STORE"};

    const std::vector<Case> cases{
        {"blank search", {}, " \n\t", {"sp", "p", "f"}},
        {"search ignores case and padding", {}, "  pORTAL ", {"p"}},
        {"store and subscription need one variant", storeAndPass, {}, {}},
        {"store alone", storeOnly, {}, {"sp", "p"}},
        {"subscription alone", passOnly, {}, {"sp"}},
        {"collections widen each other", bothCollections, {}, {"f"}},
        {"unknown play type never matches", playType, {}, {"sp"}},
        {"no features never matches", feature, {}, {"sp"}},
        {"genres widen", genres, {}, {"sp", "p"}},
        {"facets narrow", genreAndStore, {}, {}},
    };
    for (const Case &c : cases) {
        // The default order keeps the order of the input, which lets each case list its ids as
        // they stand in the catalog.
        EXPECT_EQ(idsOf(filteredGames(games, false, c.selection, c.search, LibrarySortOrder::defaultOrder, favourites, {})),
                  c.expected)
            << c.name;
        EXPECT_EQ(matchingGameCount(games, false, c.selection, c.search, favourites), c.expected.size()) << c.name;
    }
}

TEST_F(GameFilterModelTest, LibraryScreenLooksOnlyAtOwnedVariants)
{
    const QList<GameInfo> games{game("1", "One", {variant("a", "STEAM", true), variant("b", "EPIC", false)})};
    GameFilterState epic;
    epic.stores = {"EPIC_GAMES_STORE"};
    // The game is owned through Steam only, so its Epic variant is ignored here and counts only
    // with the flag off.
    EXPECT_EQ(matchingGameCount(games, true, epic, {}, {}), 0);
    EXPECT_EQ(matchingGameCount(games, false, epic, {}, {}), 1);
}

TEST_F(GameFilterModelTest, SortOrdersAreStableAndNumericAware)
{
    const QList<GameInfo> games{game("a1", "Alpha"), game("b", "Game 10"), game("c", "game 9"),
                                game("a2", "Alpha"), game("d", "Zeta")};
    const auto sorted = [&](LibrarySortOrder order, QStringList recent = {}) {
        return idsOf(filteredGames(games, false, {}, {}, order, {}, recent));
    };
    EXPECT_EQ(sorted(LibrarySortOrder::defaultOrder), (QStringList{"a1", "b", "c", "a2", "d"}));
    EXPECT_EQ(sorted(LibrarySortOrder::titleAZ), (QStringList{"a1", "a2", "c", "b", "d"}));
    // Descending order is not the ascending one reversed: the two games titled "Alpha" keep their
    // input order, a1 before a2, both ways. Numbers compare by value, so "game 9" sorts below
    // "Game 10".
    EXPECT_EQ(sorted(LibrarySortOrder::titleZA), (QStringList{"d", "b", "c", "a1", "a2"}));
    // B, then A, then B again: B first, then A, then the rest by title.
    EXPECT_EQ(sorted(LibrarySortOrder::recentFirst, {"d", "c", "d"}), (QStringList{"d", "c", "a1", "a2", "b"}));
}

// Search and sorting treat accents differently: a search tells "e" from "é" but ignores case,
// while sorting places accented letters beside their plain ones.
TEST_F(GameFilterModelTest, AccentedTitlesFoldCaseAndCollateByLocale)
{
    const QList<GameInfo> games{game("1", "Ōkami HD"), game("2", "ÉCRAN"), game("3", "Straße"), game("4", "eden")};
    EXPECT_EQ(idsOf(filteredGames(games, false, {}, QStringLiteral("écran"), LibrarySortOrder::defaultOrder, {}, {})),
              QStringList{"2"});
    EXPECT_EQ(idsOf(filteredGames(games, false, {}, QStringLiteral("ōKAMI"), LibrarySortOrder::defaultOrder, {}, {})),
              QStringList{"1"});
    // Full case folding: "ß" matches "SS".
    EXPECT_EQ(idsOf(filteredGames(games, false, {}, QStringLiteral("STRASSE"), LibrarySortOrder::defaultOrder, {}, {})),
              QStringList{"3"});
    // Accents do not fold away: "e" finds "eden" but not "ÉCRAN".
    EXPECT_EQ(matchingGameCount(games, false, {}, QStringLiteral("ecran"), {}), 0);
    // The collator puts "ÉCRAN" with the e's, not after "z".
    EXPECT_EQ(idsOf(filteredGames(games, false, {}, {}, LibrarySortOrder::titleAZ, {}, {})),
              (QStringList{"2", "4", "1", "3"}));
}

TEST_F(GameFilterModelTest, StandardCompareTellsCaseApartOnlyAfterLetters)
{
    // Digits compare as numbers, so 9 comes before 10, and "apple" precedes "Banana" although
    // capitals have lower character codes. Titles differing only in case must not compare equal;
    // which goes first is left open.
    EXPECT_LT(localizedStandardCompare("file9", "file10"), 0);
    EXPECT_LT(localizedStandardCompare("apple", "Banana"), 0);
    EXPECT_NE(localizedStandardCompare("alpha", "Alpha"), 0);
    EXPECT_EQ(localizedStandardCompare("Alpha", "Alpha"), 0);
}

} // namespace
