#include "VeltranaPhone/gfn/games/CatalogFilterLane.h"
#include "tests/gfn/games/GamesTestSupport.h"
#include "tests/support/EventWaiting.h"

#include <gtest/gtest.h>

using namespace veltrana;
using namespace veltrana::testing;

namespace {

using namespace std::chrono_literals;

QList<GameInfo> numberedCatalog(qsizetype size)
{
    QList<GameInfo> list;
    for (qsizetype i = 0; i < size; ++i)
        list.append(game(QString::number(i), (i % 2 ? QStringLiteral("Racer ") : QStringLiteral("Legend ")) + QString::number(i)));
    return list;
}

CatalogFilterRequest searching(const QList<GameInfo> &games, const QString &text, bool countBase = false)
{
    CatalogFilterRequest request;
    request.games = games;
    request.searchText = text;
    request.sortOrder = LibrarySortOrder::titleAZ;
    request.countBase = countBase;
    return request;
}

struct Lane
{
    QList<CatalogFilterOutcome> applied;
    CatalogFilterLane lane{[this](CatalogFilterOutcome outcome) { applied.append(std::move(outcome)); }};
};

TEST(CatalogFilterLane, ASmallListIsFilteredAtOnce)
{
    Lane lane;
    const QList<GameInfo> games = numberedCatalog(10);
    lane.lane.request(searching(games, QStringLiteral("racer"), true));
    ASSERT_EQ(lane.applied.size(), 1);
    EXPECT_EQ(lane.applied.at(0).games, filteredGames(games, false, {}, QStringLiteral("racer"),
                                                       LibrarySortOrder::titleAZ, {}, {}));
    EXPECT_TRUE(lane.applied.at(0).differs);
    EXPECT_EQ(lane.applied.at(0).baseCount, 5);
    EXPECT_FALSE(lane.lane.isPending());

    // The same list as the one shown: nothing to apply but the count.
    CatalogFilterRequest again = searching(games, QStringLiteral("racer"));
    again.shown = lane.applied.at(0).games;
    lane.lane.request(again);
    ASSERT_EQ(lane.applied.size(), 2);
    EXPECT_FALSE(lane.applied.at(1).differs);
}

// Keystrokes in a row over a large catalog: each returns at once, and only the last one's list
// arrives, carrying the base count an earlier keystroke asked for.
TEST(CatalogFilterLane, OnlyTheLatestOfALargeListsRequestsArrives)
{
    Lane lane;
    const QList<GameInfo> games = numberedCatalog(CatalogFilterLane::workerThreshold * 4);
    lane.lane.request(searching(games, QStringLiteral("r"), true));
    lane.lane.request(searching(games, QStringLiteral("le")));
    lane.lane.request(searching(games, QStringLiteral("legend 1")));
    EXPECT_TRUE(lane.applied.isEmpty()) << "nothing is filtered on the caller's thread";
    EXPECT_TRUE(lane.lane.isPending());
    ASSERT_TRUE(processEventsUntil([&] { return !lane.lane.isPending(); }, 20s));
    processEventsFor(50ms);
    ASSERT_EQ(lane.applied.size(), 1);
    EXPECT_EQ(lane.applied.at(0).games, filteredGames(games, false, {}, QStringLiteral("legend 1"),
                                                       LibrarySortOrder::titleAZ, {}, {}));
    EXPECT_EQ(lane.applied.at(0).baseCount, matchingGameCount(games, false, {}, QStringLiteral("legend 1"), {}));

    // A small list asked for while a large one is on its way wins over it.
    lane.applied.clear();
    lane.lane.request(searching(games, QStringLiteral("racer")));
    lane.lane.request(searching(numberedCatalog(3), QString()));
    ASSERT_EQ(lane.applied.size(), 1);
    processEventsFor(300ms);
    ASSERT_EQ(lane.applied.size(), 1);
    EXPECT_EQ(lane.applied.at(0).games.size(), 3);
}

// A lane that goes while its worker filters waits for it and delivers nothing afterwards.
TEST(CatalogFilterLane, ALaneGoneWhileFilteringDeliversNothing)
{
    int applied = 0;
    {
        CatalogFilterLane lane([&](CatalogFilterOutcome) { ++applied; });
        lane.request(searching(numberedCatalog(CatalogFilterLane::workerThreshold * 4), QStringLiteral("legend")));
    }
    processEventsFor(100ms);
    EXPECT_EQ(applied, 0);
}

} // namespace
