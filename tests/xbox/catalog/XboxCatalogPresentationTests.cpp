/*
 * Checks how a request, made of catalog items, scope, search text, filters, sort order and page
 * size, becomes the cards, counts and chosen routes of a catalog screen. Most tests call the
 * worker's static build through present(), which returns its result directly without an event
 * loop. The last one also uses a worker object, to see how queued requests and cancellation
 * behave. Sorting depends on the process-wide default locale, so the locale test changes it within
 * a scope and puts it back.
 */
#include "tests/xbox/catalog/CatalogItems.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogPresentation.h"

#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace veltrana::xbox {
namespace {

using testing::item;
using testing::route;
using Availability = XboxCloudRouteAvailability;
using Access = XboxCloudAccessKind;
using Reason = XboxCloudRoutePlayabilityReason;

// Keeps the order of the items, so comparing the result checks the sorting as well as which titles
// are there.
QStringList ids(const std::vector<XboxCatalogItem> &items)
{
    QStringList result;
    for (const auto &i : items)
        result << i.id;
    return result;
}

QStringList titles(const std::vector<XboxCatalogItem> &items)
{
    QStringList result;
    for (const auto &i : items)
        result << i.title;
    return result;
}

// Changes the input types and leaves the route alone, so when such a title counts as unavailable,
// touch being its sole input is the cause.
XboxCatalogItem touchOnly(QString id)
{
    XboxCatalogItem title = item(std::move(id));
    title.supportedInputTypes = {XboxCloudInputType::touch};
    return title;
}

// The id is copied rather than moved because it is needed a second time for the route's title id:
// "LOCKED" gives "T-LOCKED".
XboxCatalogItem unavailable(QString id, Reason reason = Reason::entitlementRequired)
{
    XboxCatalogItem title = item(id);
    title.routes = {route("T-" + id, Availability::requiresEligibility, Access::standard, reason)};
    return title;
}

XboxCatalogPresentation present(XboxCatalogPresentationRequest request)
{
    return XboxCatalogPresentationWorker::build(request);
}

// Sets the default locale for one test and puts the previous one back.
class LocaleScope
{
public:
    // A default-constructed QLocale takes on the current default, and the member is initialised
    // before the body runs, so the old locale is kept before it is replaced.
    explicit LocaleScope(const QString &name) : m_previous(QLocale()) { QLocale::setDefault(QLocale(name)); }
    // Runs on an early return or an exception too. Without it the locale would leak into later
    // tests in the same process.
    ~LocaleScope() { QLocale::setDefault(m_previous); }

private:
    QLocale m_previous;
};

TEST(XboxCatalogPresentation, AnEmptyCatalogGivesEmptyResults)
{
    const auto result = present({});
    EXPECT_TRUE(result.carouselItems.empty());
    EXPECT_TRUE(result.selectedRoutesByItemID.isEmpty());
    EXPECT_TRUE(result.availableAccessKinds.empty());
    EXPECT_EQ(result.filterOptions, XboxCatalogFilterOptions::empty());
    EXPECT_EQ(result.totalItemCount + result.browseFilterBaseCount + result.filteredItemCount, 0);
}

TEST(XboxCatalogPresentation, ScopeSearchAndTouchOnlyTitles)
{
    // Its title matches the "halo" search but it has no route, so it tells the counts of matching
    // titles apart from the cards shown.
    XboxCatalogItem noRoutes = item("NOROUTE", "Halo Infinite Demo");
    noRoutes.routes.clear();
    XboxCatalogPresentationRequest request;
    request.items = {item("HALO", "HALO Infinite"), touchOnly("TOUCH"), unavailable("LOCKED"), noRoutes};
    request.favoriteIDs = {"TOUCH", "HALO"};
    request.recentlyPlayedIDs = {"TOUCH", "LOCKED", "HALO"};
    request.visibleItemLimit = 10;

    request.scope = XboxCatalogScope::browse;
    auto browse = present(request);
    // The total of 4 includes the title without a route. The playable and unavailable counts add
    // up to 3, the titles that do get a card.
    EXPECT_EQ(ids(browse.carouselItems), (QStringList{"HALO", "TOUCH", "LOCKED"})) << "no route, no card";
    EXPECT_EQ(browse.totalItemCount, 4);
    EXPECT_EQ(browse.filterOptions.playableCount, 1);
    EXPECT_EQ(browse.filterOptions.unavailableCount, 2) << "touch-only always counts as unavailable";
    // A marked title must also be playable to be listed here: TOUCH is both a favourite and
    // recently played, and LOCKED is recently played, yet only HALO remains.
    EXPECT_EQ(ids(browse.favoriteItems), QStringList{"HALO"});
    EXPECT_EQ(ids(browse.recentlyPlayedItems), QStringList{"HALO"});

    // The library scope leaves out titles that cannot be played, and its total counts what is
    // left, 1 instead of 4.
    request.scope = XboxCatalogScope::library;
    auto library = present(request);
    EXPECT_EQ(ids(library.carouselItems), QStringList{"HALO"});
    EXPECT_EQ(library.totalItemCount, 1);

    request.scope = XboxCatalogScope::browse;
    // Spaces and line breaks around the text are dropped and case is ignored, so this searches for
    // "halo". Text that is nothing but white space counts as no search and brings all four titles
    // back.
    request.searchText = " \n halo  ";
    auto searched = present(request);
    EXPECT_EQ(ids(searched.carouselItems), QStringList{"HALO"});
    EXPECT_EQ(searched.browseFilterBaseCount, 2) << "the title without routes matched the search";
    request.searchText = " \n ";
    EXPECT_EQ(present(request).browseFilterBaseCount, 4);

    request.searchText.clear();
    request.filterState.playability = {XboxCatalogPlayabilityFilter::unavailable};
    EXPECT_EQ(ids(present(request).carouselItems), (QStringList{"TOUCH", "LOCKED"}));
}

TEST(XboxCatalogPresentation, FiltersAndTheRouteChosenForEachTitle)
{
    // The first three titles list the route that should win last, so a choice that simply took the
    // first route would fail. Each settles one step of the order: playable first, then access
    // kind, then title id.
    XboxCatalogItem owned = item("OWNED");
    owned.isOwned = true;
    owned.routes = {route("O-ads", Availability::playable, Access::freeWithAds), route("O-std")};
    XboxCatalogItem mixed = item("MIXED");
    mixed.routes = {route("M-std", Availability::requiresEligibility, Access::standard),
                    route("M-ads", Availability::playable, Access::freeWithAds)};
    XboxCatalogItem twins = item("TWINS");
    twins.routes = {route("Z-2"), route("A-1")};
    XboxCatalogItem adsOnly = item("ADS");
    adsOnly.routes = {route("ADS", Availability::playable, Access::freeWithAds)};
    XboxCatalogItem keyboard = unavailable("KEYS", Reason::gameplayTimeExhausted);
    keyboard.supportedInputTypes = {XboxCloudInputType::mouseAndKeyboard};
    // The two spellings differ in accent, case and surrounding spaces but share the key
    // "strategie". They must become one genre with a count of 1 for this title, under the label of
    // the first spelling, trimmed.
    keyboard.genres = {" Stratégie ", "STRATEGIE"};

    XboxCatalogPresentationRequest base;
    base.items = {owned, mixed, twins, adsOnly, keyboard};
    base.favoriteIDs = {"TWINS"};
    base.scope = XboxCatalogScope::browse;
    base.visibleItemLimit = 100;

    const auto all = present(base);
    EXPECT_EQ(all.selectedRoutesByItemID["MIXED"].titleID, "M-ads") << "playable beats unavailable";
    EXPECT_EQ(all.selectedRoutesByItemID["OWNED"].titleID, "O-std") << "standard before free with ads";
    EXPECT_EQ(all.selectedRoutesByItemID["TWINS"].titleID, "A-1") << "then the smaller title id";

    // Changes the filters on a copy of the base request, so every row starts without filters.
    const auto with = [&base](auto change) {
        XboxCatalogPresentationRequest request = base;
        change(request.filterState);
        return present(request);
    };
    // Values within one filter widen it: standard or owned shows a title that meets either.
    // Different filters narrow each other, so a title has to pass all that are set.
    const struct
    {
        const char *name;
        std::function<void(XboxCatalogFilterState &)> change;
        QStringList shown;
    } cases[] = {
        {"owned only", [](auto &f) { f.access = {XboxCatalogAccessFilter::owned}; }, {"OWNED"}},
        {"standard or owned",
         [](auto &f) { f.access = {XboxCatalogAccessFilter::standard, XboxCatalogAccessFilter::owned}; },
         {"OWNED", "MIXED", "TWINS", "KEYS"}},
        {"free with ads", [](auto &f) { f.access = {XboxCatalogAccessFilter::freeWithAds}; }, {"OWNED", "MIXED", "ADS"}},
        {"favourites", [](auto &f) { f.collections = {XboxCatalogCollectionFilter::favorites}; }, {"TWINS"}},
        {"reason", [](auto &f) { f.unavailableReasons = {Reason::gameplayTimeExhausted}; }, {"KEYS"}},
        {"reason while playable only",
         [](auto &f) {
             // KEYS has this reason but no playable route, so asking for both leaves nothing.
             // Choosing a reason does not switch the playability filter off.
             f.unavailableReasons = {Reason::gameplayTimeExhausted};
             f.playability = {XboxCatalogPlayabilityFilter::playable};
         },
         {}},
        {"input type", [](auto &f) { f.inputTypes = {XboxCloudInputType::mouseAndKeyboard}; }, {"KEYS"}},
        {"genre key", [](auto &f) { f.genres = {xboxCatalogGenreKey("strategie")}; }, {"KEYS"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ids(with(c.change).carouselItems), c.shown) << c.name;
    EXPECT_EQ(with([](auto &f) { f.access = {XboxCatalogAccessFilter::freeWithAds}; })
                  .selectedRoutesByItemID["OWNED"]
                  .titleID,
              "O-ads")
        << "the access filter narrows the routes the choice sees";

    // The counts come from the request without filters. A title counts once for every access kind
    // among its routes: OWNED, MIXED, TWINS and KEYS are standard, and OWNED, MIXED and ADS are
    // free with ads. The two therefore add up to 7 for five titles.
    const XboxCatalogFilterOptions &options = all.filterOptions;
    EXPECT_EQ(options.standardCount, 4);
    EXPECT_EQ(options.freeWithAdsCount, 3);
    EXPECT_EQ(options.ownedCount, 1);
    EXPECT_EQ(options.favoriteCount, 1);
    EXPECT_EQ(options.playableCount, 4);
    EXPECT_EQ(options.unavailableCount, 2) << "MIXED has an unavailable route too";
    EXPECT_EQ(options.unavailableReasonCounts.at(Reason::gameplayTimeExhausted), 1);
    // KEYS had its input types and genres replaced, so it is missing from the controller count
    // here and from the "Action" count below.
    EXPECT_EQ(options.inputTypeCounts.at(XboxCloudInputType::controller), 4);
    ASSERT_EQ(options.genres.size(), 2u);
    EXPECT_EQ(options.genres[0], (XboxCatalogGenreFilterOption{"action", "Action", 4}));
    EXPECT_EQ(options.genres[1], (XboxCatalogGenreFilterOption{"strategie", "Stratégie", 1}))
        << "one count per title, labelled as first spelled";
}

TEST(XboxCatalogPresentation, SortOrdersAndThePage)
{
    XboxCatalogPresentationRequest request;
    // The ids do not follow the titles, so sorting by id would show up. "Forza 10" and "forza 2"
    // need a comparison that ignores case and reads digits as numbers; plain text order would put
    // 10 before 2.
    request.items = {item("C", "Forza 10"), item("A", "forza 2"), item("B", "Age of Empires"), item("D", "Zoo")};
    // D appears twice and its first place counts, so the recent order is D, B. Titles that were
    // never played follow, sorted by title.
    request.recentlyPlayedIDs = {"D", "B", "D"};
    request.visibleItemLimit = 2;

    const struct
    {
        XboxCatalogSortOrder order;
        QStringList expected;
    } cases[] = {
        {XboxCatalogSortOrder::defaultOrder, {"Forza 10", "forza 2", "Age of Empires", "Zoo"}},
        {XboxCatalogSortOrder::titleAZ, {"Age of Empires", "forza 2", "Forza 10", "Zoo"}},
        {XboxCatalogSortOrder::titleZA, {"Zoo", "Forza 10", "forza 2", "Age of Empires"}},
        {XboxCatalogSortOrder::recentFirst, {"Zoo", "Age of Empires", "forza 2", "Forza 10"}},
    };
    for (const auto &c : cases) {
        request.sortOrder = c.order;
        const auto result = present(request);
        EXPECT_EQ(titles(result.carouselItems), c.expected) << int(c.order);
        // The page is cut after sorting: with a limit of 2 it holds the first two of the sorted
        // cards.
        EXPECT_EQ(titles(result.visibleItems), c.expected.mid(0, 2));
    }
    request.recentlyPlayedIDs.clear();
    request.sortOrder = XboxCatalogSortOrder::recentFirst;
    // Reads the A to Z row by its index, so that row has to stay second in the table.
    EXPECT_EQ(titles(present(request).carouselItems), cases[1].expected) << "no recents: by title";
    // A negative limit gives an empty page rather than an error, and the full list of cards is not
    // affected by it.
    request.visibleItemLimit = -3;
    EXPECT_TRUE(present(request).visibleItems.empty());
    EXPECT_EQ(present(request).carouselItems.size(), 4u);
}

TEST(XboxCatalogPresentation, SortsTitlesByTheUsersLocale)
{
    XboxCatalogPresentationRequest request;
    request.sortOrder = XboxCatalogSortOrder::titleAZ;
    {
        // German sorts Ö together with O, so "Ökosystem" falls between "Oase" and "Pilot".
        LocaleScope german("de_DE");
        request.items = {item("1", "Zelda"), item("2", "Ökosystem"), item("3", "Oase"), item("4", "Pilot")};
        EXPECT_EQ(titles(present(request).carouselItems), (QStringList{"Oase", "Ökosystem", "Pilot", "Zelda"}));
    }
    {
        // The same items as in the German block, which must therefore run first. In Swedish, Ö is
        // a letter of its own after Z, so "Ökosystem" moves to the end.
        LocaleScope swedish("sv_SE");
        EXPECT_EQ(titles(present(request).carouselItems), (QStringList{"Oase", "Pilot", "Zelda", "Ökosystem"}));
    }
    {
        // The expected order is Latin text, then kana with "a" before "ka", then kanji.
        LocaleScope japanese("ja_JP");
        request.items = {item("1", "漢字の冒険"), item("2", "カタナ"), item("3", "あそび"), item("4", "Arcade")};
        EXPECT_EQ(titles(present(request).carouselItems), (QStringList{"Arcade", "あそび", "カタナ", "漢字の冒険"}));
    }
}

TEST(XboxCatalogPresentation, DuplicatesAndCancellation)
{
    // The request takes a plain vector, so no snapshot has merged these two. The build must cope
    // with a repeated id by itself, and the first item supplies the route.
    XboxCatalogItem first = item("DUP");
    first.routes = {route("FIRST")};
    XboxCatalogItem second = item("DUP");
    second.routes = {route("SECOND")};
    XboxCatalogPresentationRequest request;
    request.items = {first, second};
    EXPECT_EQ(present(request).selectedRoutesByItemID["DUP"].titleID, "FIRST");

    // The token is cancelled before the build begins, so even a request of two items must throw
    // instead of returning a result.
    CancellationSource cancelled;
    cancelled.cancel();
    EXPECT_THROW((void)XboxCatalogPresentationWorker::build(request, cancelled.token()), CancellationError);

    // A request that waits behind another on the worker's queue and is cancelled meanwhile ends
    // with the cancellation, not a result.
    XboxCatalogPresentationWorker worker;
    // Sorting 4000 titles is meant to keep the worker busy long enough for the next request to be
    // still waiting when it is cancelled.
    XboxCatalogPresentationRequest large;
    for (int i = 0; i < 4000; ++i)
        large.items.push_back(item(QString::number(i)));
    large.sortOrder = XboxCatalogSortOrder::titleAZ;
    CancellationSource source;
    // This one must be started first and gets no token. Its complete result of 4000 cards shows
    // that cancelling the request behind it did not touch it.
    veltrana::testing::Started<XboxCatalogPresentation> ahead(worker.buildPresentation(large));
    veltrana::testing::Started<XboxCatalogPresentation> behind(worker.buildPresentation(large, source.token()));
    source.cancel();
    ASSERT_TRUE(veltrana::testing::processEventsUntil([&] { return ahead.isDone() && behind.isDone(); },
                                                      std::chrono::seconds(20)));
    EXPECT_EQ(ahead.value().carouselItems.size(), 4000u);
    EXPECT_THROW(behind.rethrow(), CancellationError);
}

} // namespace
} // namespace veltrana::xbox
