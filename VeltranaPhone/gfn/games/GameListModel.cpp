#include "VeltranaPhone/gfn/games/GameListModel.h"

#include "VeltranaPhone/model/RawValueEnum.h"
#include "VeltranaPhone/model/StoreDisplayName.h"

#include <QHash>
#include <QSet>

namespace veltrana {

namespace {

// Rows are matched by id and occurrence, so a list that repeats an id still diffs correctly.
using RowKey = std::pair<QString, int>;

QList<RowKey> keysOf(const QList<GameInfo> &games)
{
    QHash<QString, int> seen;
    QList<RowKey> keys;
    keys.reserve(games.size());
    for (const GameInfo &game : games)
        keys.append({game.id, seen[game.id]++});
    return keys;
}

// Beyond this many moves a reset is cheaper for the views than one signal per move.
constexpr qsizetype maximumMoves = 32;

} // namespace

int GameListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_games.size());
}

QVariant GameListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const GameInfo &game = m_games.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return game.title;
    case IdRole:
        return game.id;
    case BoxArtUrlRole:
        return game.boxArtUrl.value_or(QString());
    case HeroImageUrlRole:
        return game.heroImageUrl.value_or(game.heroBannerUrl.value_or(QString()));
    case GenresRole:
        return game.displayGenres();
    case StoresRole: {
        QStringList stores;
        for (const GameVariant &variant : game.variants) {
            const QString name = storeDisplayName(variant.appStore);
            if (!stores.contains(name))
                stores.append(name);
        }
        return stores;
    }
    case IsInLibraryRole:
        return game.isInLibrary;
    case PlayTypeRole:
        return game.playType ? rawValue(*game.playType) : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> GameListModel::roleNames() const
{
    return {{IdRole, "gameId"},           {TitleRole, "title"},     {BoxArtUrlRole, "boxArtUrl"},
            {HeroImageUrlRole, "heroImageUrl"}, {GenresRole, "genres"}, {StoresRole, "stores"},
            {IsInLibraryRole, "isInLibrary"},   {PlayTypeRole, "playType"}};
}

void GameListModel::setGames(const QList<GameInfo> &games)
{
    const int oldCount = count();
    const QList<RowKey> target = keysOf(games);
    const QSet<RowKey> targetSet(target.begin(), target.end());
    QList<RowKey> current = keysOf(m_games);

    // Rows that leave, from the end so indexes stay valid; contiguous runs in one signal.
    for (qsizetype row = current.size() - 1; row >= 0;) {
        if (targetSet.contains(current.at(row))) {
            --row;
            continue;
        }
        qsizetype first = row;
        while (first > 0 && !targetSet.contains(current.at(first - 1)))
            --first;
        beginRemoveRows({}, int(first), int(row));
        m_games.remove(first, row - first + 1);
        current.remove(first, row - first + 1);
        endRemoveRows();
        row = first - 1;
    }

    // The survivors out of place: too many and the list is replaced in one reset.
    const QSet<RowKey> currentSet(current.begin(), current.end());
    QList<RowKey> survivorsInTargetOrder;
    for (const RowKey &key : target) {
        if (currentSet.contains(key))
            survivorsInTargetOrder.append(key);
    }
    qsizetype displaced = 0;
    for (qsizetype i = 0; i < current.size(); ++i)
        displaced += current.at(i) != survivorsInTargetOrder.at(i) ? 1 : 0;
    if (displaced > maximumMoves) {
        beginResetModel();
        m_games = games;
        endResetModel();
        if (oldCount != count())
            emit countChanged();
        return;
    }

    for (qsizetype row = 0; row < target.size(); ++row) {
        const RowKey &key = target.at(row);
        if (row < current.size() && current.at(row) == key) {
            if (!(m_games.at(row) == games.at(row))) {
                m_games[row] = games.at(row);
                emit dataChanged(index(int(row)), index(int(row)));
            }
            continue;
        }
        const qsizetype from = current.indexOf(key, row);
        if (from >= 0) {
            beginMoveRows({}, int(from), int(from), {}, int(row));
            m_games.move(from, row);
            current.move(from, row);
            endMoveRows();
            if (!(m_games.at(row) == games.at(row))) {
                m_games[row] = games.at(row);
                emit dataChanged(index(int(row)), index(int(row)));
            }
        } else {
            beginInsertRows({}, int(row), int(row));
            m_games.insert(row, games.at(row));
            current.insert(row, key);
            endInsertRows();
        }
    }
    if (oldCount != count())
        emit countChanged();
}

} // namespace veltrana
