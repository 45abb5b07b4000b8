#include "VeltranaPhone/gfn/games/GameListModel.h"
#include "tests/gfn/games/GamesTestSupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace veltrana;
using namespace veltrana::testing;

namespace {

QList<GameInfo> games(const QStringList &ids)
{
    QList<GameInfo> list;
    for (const QString &id : ids)
        list.append(game(id, QStringLiteral("Game ") + id));
    return list;
}

class GameListModelTest : public ::testing::Test
{
protected:
    GameListModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    QSignalSpy resets{&model, &QAbstractItemModel::modelReset};
    QSignalSpy changes{&model, &QAbstractItemModel::dataChanged};
    QSignalSpy inserts{&model, &QAbstractItemModel::rowsInserted};
    QSignalSpy removals{&model, &QAbstractItemModel::rowsRemoved};
    QSignalSpy moves{&model, &QAbstractItemModel::rowsMoved};

    void clearSpies()
    {
        for (QSignalSpy *spy : {&resets, &changes, &inserts, &removals, &moves})
            spy->clear();
    }
};

TEST_F(GameListModelTest, ReachesEveryTargetListRowByRow)
{
    const std::vector<QStringList> steps{
        {"a", "b", "c", "d"}, {"a", "c", "d"}, {"x", "a", "c", "d", "y"}, {"d", "a", "c"}, {"d", "d", "a"}, {}, {"q"},
    };
    for (const QStringList &ids : steps) {
        model.setGames(games(ids));
        EXPECT_EQ(idsOf(model.games()), ids);
        ASSERT_EQ(model.rowCount(), ids.size());
        for (int row = 0; row < ids.size(); ++row)
            EXPECT_EQ(model.data(model.index(row), GameListModel::IdRole).toString(), ids.at(row));
    }
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(GameListModelTest, OneChangedGameUpdatesOneRow)
{
    model.setGames(games({"a", "b", "c"}));
    clearSpies();
    QList<GameInfo> changed = games({"a", "b", "c"});
    changed[1].title = QStringLiteral("Renamed");
    model.setGames(changed);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).value<QModelIndex>().row(), 1);
    EXPECT_EQ(inserts.count() + removals.count() + moves.count() + resets.count(), 0);
    EXPECT_EQ(model.data(model.index(1), GameListModel::TitleRole).toString(), "Renamed");

    clearSpies();
    model.setGames(changed);
    EXPECT_EQ(changes.count() + inserts.count() + removals.count() + moves.count() + resets.count(), 0);
}

TEST_F(GameListModelTest, NarrowingASearchOnlyRemovesRows)
{
    QStringList all;
    for (int i = 0; i < 200; ++i)
        all.append(QString::number(i));
    model.setGames(games(all));
    clearSpies();
    QStringList kept;
    for (int i = 0; i < 200; i += 3)
        kept.append(QString::number(i));
    model.setGames(games(kept));
    EXPECT_EQ(idsOf(model.games()), kept);
    EXPECT_EQ(resets.count() + moves.count() + inserts.count() + changes.count(), 0);
    EXPECT_GT(removals.count(), 0);
}

TEST_F(GameListModelTest, ReversingALongListResetsOnce)
{
    QStringList ids;
    for (int i = 0; i < 100; ++i)
        ids.append(QString::number(i));
    model.setGames(games(ids));
    clearSpies();
    std::reverse(ids.begin(), ids.end());
    model.setGames(games(ids));
    EXPECT_EQ(idsOf(model.games()), ids);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(moves.count(), 0);
}

} // namespace
