#include "VeltranaPhone/gfn/games/GameListModel.h"
#include "tests/gfn/games/GamesTestSupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <random>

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

QStringList numbered(int count, int step = 1)
{
    QStringList ids;
    for (int i = 0; i < count; i += step)
        ids.append(QString::number(i));
    return ids;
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

// Twenty scattered runs go as twenty ranged removals; far more would rebind the rows instead.
TEST_F(GameListModelTest, NarrowingASearchOnlyRemovesRows)
{
    QStringList all;
    for (int i = 0; i < 200; ++i)
        all.append(QString::number(i));
    model.setGames(games(all));
    clearSpies();
    QStringList kept;
    for (int i = 0; i < 200; i += 10)
        kept.append(QString::number(i));
    model.setGames(games(kept));
    EXPECT_EQ(idsOf(model.games()), kept);
    EXPECT_EQ(resets.count() + moves.count() + inserts.count() + changes.count(), 0);
    EXPECT_GT(removals.count(), 0);
}

// A view's own copy of the rows, kept only from the model's signals and the rows they name, as
// a grid keeps its delegates: it ends equal to the model only if every signal was right.
class SignalMirror
{
public:
    explicit SignalMirror(GameListModel &model) : m_model(model)
    {
        reread();
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &m_context, [this](const QModelIndex &, int first, int last) {
            for (int row = first; row <= last; ++row)
                rows.insert(row, read(row));
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &m_context, [this](const QModelIndex &, int first, int last) {
            rows.remove(first, last - first + 1);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, &m_context,
                         [this](const QModelIndex &, int first, int last, const QModelIndex &, int destination) {
                             // `destination` counts the rows before the move.
                             const QList<QStringList> moving = rows.mid(first, last - first + 1);
                             rows.remove(first, moving.size());
                             const int at = destination > first ? destination - int(moving.size()) : destination;
                             for (int i = 0; i < moving.size(); ++i)
                                 rows.insert(at + i, moving.at(i));
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &m_context, [this] { reread(); });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &m_context,
                         [this](const QModelIndex &from, const QModelIndex &to) {
                             for (int row = from.row(); row <= to.row(); ++row)
                                 rows[row] = read(row);
                         });
    }

    // Id and title of each row.
    QList<QStringList> rows;

private:
    QStringList read(int row) const
    {
        const QModelIndex at = m_model.index(row);
        return {at.data(GameListModel::IdRole).toString(), at.data(GameListModel::TitleRole).toString()};
    }
    void reread()
    {
        rows.clear();
        for (int row = 0; row < m_model.rowCount(); ++row)
            rows.append(read(row));
    }

    GameListModel &m_model;
    QObject m_context;
};

QList<QStringList> rowsOf(const QList<GameInfo> &list)
{
    QList<QStringList> rows;
    for (const GameInfo &game : list)
        rows.append({game.id, game.title});
    return rows;
}

// Random old and new lists: subsets, shuffles, repeated ids, renamed games and new ones, from a
// few rows to a few hundred; the views' copy follows every one exactly.
TEST_F(GameListModelTest, ViewsFollowEveryRandomDifferenceFromTheSignalsAlone)
{
    std::mt19937 random(20261216);
    SignalMirror mirror(model);
    const auto randomList = [&](int size) {
        QList<GameInfo> list;
        std::uniform_int_distribution<int> id(0, size + size / 2);
        std::uniform_int_distribution<int> coin(0, 9);
        for (int i = 0; i < size; ++i) {
            const QString key = QString::number(id(random));
            list.append(game(key, coin(random) == 0 ? QStringLiteral("Renamed ") + key : QStringLiteral("Game ") + key));
        }
        return list;
    };
    QList<GameInfo> current;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        std::uniform_int_distribution<int> kind(0, 4);
        std::uniform_int_distribution<int> size(0, round % 10 == 0 ? 400 : 40);
        QList<GameInfo> next;
        switch (kind(random)) {
        case 0: // a fresh list
            next = randomList(size(random));
            break;
        case 1: // narrowed
            for (const GameInfo &game : current) {
                if (random() % 3 != 0)
                    next.append(game);
            }
            break;
        case 2: // widened with new games here and there
            for (const GameInfo &game : current) {
                if (random() % 4 == 0)
                    next.append(randomList(1 + int(random() % 3)));
                next.append(game);
            }
            break;
        case 3: { // a few games moved
            next = current;
            for (int moves = int(random() % 4); moves > 0 && next.size() > 1; --moves)
                next.move(qsizetype(random() % next.size()), qsizetype(random() % next.size()));
            break;
        }
        default: // shuffled
            next = current;
            std::shuffle(next.begin(), next.end(), random);
            break;
        }
        model.setGames(next);
        current = next;
        ASSERT_EQ(idsOf(model.games()), idsOf(next));
        ASSERT_EQ(mirror.rows, rowsOf(next));
    }
}

// Too many moves for ranged signals: the rows take their new games in place, in one span, so a
// view rebinds the delegates it holds instead of making them anew as after a reset.
TEST_F(GameListModelTest, ReversingALongListRebindsItsRowsInPlace)
{
    QStringList ids = numbered(100);
    model.setGames(games(ids));
    SignalMirror mirror(model);
    clearSpies();
    std::reverse(ids.begin(), ids.end());
    model.setGames(games(ids));
    EXPECT_EQ(idsOf(model.games()), ids);
    EXPECT_EQ(resets.count() + moves.count() + inserts.count() + removals.count(), 0);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).value<QModelIndex>().row(), 0);
    EXPECT_EQ(changes.at(0).at(1).value<QModelIndex>().row(), 99);
    EXPECT_EQ(mirror.rows, rowsOf(games(ids)));
}

// How each kind of change reaches the views: the fewest signals for the common ones, the rows
// rebound in place where ranged signals would cost the views more; never a reset.
TEST_F(GameListModelTest, EachChangeTakesFewSignals)
{
    struct Case
    {
        const char *name;
        QStringList before;
        QStringList after;
        int removals, moves, inserts, resets;
    };
    QStringList lastToFront = numbered(100);
    lastToFront.move(99, 0);
    QStringList swapped = numbered(100);
    swapped.swapItemsAt(10, 80);
    QStringList tenScattered;
    for (int i = 0; i < 10'000; i += 1000)
        tenScattered.append(QString::number(i));
    const Case cases[] = {
        // Erasing the search: ten games become the whole catalog in ten ranged insertions.
        {"widened to a large catalog", tenScattered, numbered(10'000), 0, 0, 10, 0},
        {"narrowed to every other game of a large catalog", numbered(10'000), numbered(10'000, 2), 1, 0, 0, 0},
        {"one game moved a long way", numbered(100), lastToFront, 0, 1, 0, 0},
        {"two games swapped", numbered(100), swapped, 0, 2, 0, 0},
        {"emptied", numbered(500), {}, 1, 0, 0, 0},
        {"filled", {}, numbered(500), 0, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model.setGames(games(c.before));
        clearSpies();
        model.setGames(games(c.after));
        EXPECT_EQ(idsOf(model.games()), c.after);
        EXPECT_EQ(removals.count(), c.removals);
        EXPECT_EQ(moves.count(), c.moves);
        EXPECT_EQ(inserts.count(), c.inserts);
        EXPECT_EQ(resets.count(), c.resets);
    }
}

// A handler of the model's own signal that hands it yet another list gets it applied after the
// one in progress, and the rows stay consistent meanwhile.
TEST_F(GameListModelTest, AListGivenFromItsOwnSignalFollowsTheOneInProgress)
{
    model.setGames(games({"a", "b", "c"}));
    SignalMirror mirror(model);
    bool handedOn = false;
    QObject context;
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &context, [&] {
        if (!std::exchange(handedOn, true))
            model.setGames(games({"z", "c"}));
    });
    model.setGames(games({"c", "d"}));
    EXPECT_EQ(idsOf(model.games()), (QStringList{"z", "c"}));
    EXPECT_EQ(mirror.rows, rowsOf(games({"z", "c"})));
}

// The same while rows are rebound in place (a reversal of a long list).
TEST_F(GameListModelTest, AListGivenWhileRowsAreReboundFollowsThem)
{
    QStringList ids = numbered(100);
    model.setGames(games(ids));
    SignalMirror mirror(model);
    bool handedOn = false;
    QObject context;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &context, [&] {
        if (!std::exchange(handedOn, true))
            model.setGames(games({"7", "x"}));
    });
    std::reverse(ids.begin(), ids.end());
    ids.append(QStringLiteral("extra"));
    model.setGames(games(ids));
    EXPECT_EQ(idsOf(model.games()), (QStringList{"7", "x"}));
    EXPECT_EQ(mirror.rows, rowsOf(games({"7", "x"})));
}

// A difference made beforehand (on a worker) is applied as it is; one made from another list
// than the one held is computed again.
TEST_F(GameListModelTest, ADifferenceMadeBeforehandAppliesOnlyToItsOwnList)
{
    model.setGames(games({"a", "b", "c"}));
    SignalMirror mirror(model);
    const QList<GameInfo> next = games({"c", "a", "d"});
    model.setGames(next, GameListModel::difference(model.games(), next));
    EXPECT_EQ(mirror.rows, rowsOf(next));

    const QList<GameInfo> last = games({"d", "e"});
    model.setGames(last, GameListModel::difference(games({"x"}), last));
    EXPECT_EQ(idsOf(model.games()), idsOf(last));
    EXPECT_EQ(mirror.rows, rowsOf(last));
}

} // namespace
