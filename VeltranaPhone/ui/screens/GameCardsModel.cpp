/*
 * Passes a game list through unchanged and answers extra roles on top: the game record, a
 * favourite flag and whatever a screen adds by callback. The flag comes from m_favorites, a copy
 * of the view model's ids, so a change can be compared with the previous set and only affected
 * rows announced.
 */
#include "VeltranaPhone/ui/screens/GameCardsModel.h"

#include "VeltranaPhone/gfn/games/GamesViewModel.h"

namespace veltrana {

GameCardsModel::GameCardsModel(QObject *parent) : QIdentityProxyModel(parent)
{
    const auto counted = [this] { emit countChanged(); };
    connect(this, &QAbstractItemModel::rowsInserted, this, counted);
    connect(this, &QAbstractItemModel::rowsRemoved, this, counted);
    connect(this, &QAbstractItemModel::modelReset, this, counted);
}

void GameCardsModel::setSources(GameListModel *games, GamesViewModel *viewModel)
{
    // Without this a view model set earlier would keep triggering noteFavorites.
    for (const QMetaObject::Connection &connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    m_games = games;
    m_viewModel = viewModel;
    // Taken before setSourceModel, whose reset makes views read the favourite role at once.
    m_favorites = viewModel ? viewModel->favoriteIds() : QSet<QString>();
    setSourceModel(games);
    if (viewModel)
        m_connections.append(connect(viewModel, &GamesViewModel::favoriteIdsChanged, this, &GameCardsModel::noteFavorites));
}

void GameCardsModel::setExtraRoles(QHash<int, QByteArray> names, ExtraData data)
{
    m_extraNames = std::move(names);
    m_extraData = std::move(data);
}

void GameCardsModel::extraRolesChanged()
{
    // With no rows there is no valid index to report. If no extra names are set the role list is
    // empty, which Qt defines as all roles changed.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0), m_extraNames.keys());
}

const GameInfo *GameCardsModel::gameAt(int row) const
{
    // The source's own lookup: it answers for the rows the views see while a list is applied.
    return m_games ? m_games->gameAt(row) : nullptr;
}

QVariant GameCardsModel::gameOf(int row) const
{
    const GameInfo *game = gameAt(row);
    return game ? QVariant::fromValue(*game) : QVariant();
}

QVariant GameCardsModel::data(const QModelIndex &index, int role) const
{
    const GameInfo *game = index.isValid() ? gameAt(index.row()) : nullptr;
    if (role == GameRole)
        return game ? QVariant::fromValue(*game) : QVariant();
    if (role == FavoriteRole)
        return game && m_favorites.contains(game->id);
    // An extra role counts only once it is named; with a name but no callback it gives an invalid
    // QVariant.
    if (role >= FirstExtraRole && m_extraNames.contains(role))
        return game && m_extraData ? m_extraData(*game, role) : QVariant();
    return QIdentityProxyModel::data(index, role);
}

QHash<int, QByteArray> GameCardsModel::roleNames() const
{
    QHash<int, QByteArray> names = QIdentityProxyModel::roleNames();
    names.insert(GameRole, "game");
    names.insert(FavoriteRole, "favorite");
    names.insert(m_extraNames);
    return names;
}

void GameCardsModel::noteFavorites()
{
    const QSet<QString> now = m_viewModel ? m_viewModel->favoriteIds() : QSet<QString>();
    // The new set is stored before any signal, because views call data() from dataChanged and must
    // find the new value there.
    const QSet<QString> before = std::exchange(m_favorites, now);
    // Only the cards whose badge flips are redrawn.
    for (int row = 0; row < rowCount(); ++row) {
        const GameInfo *game = gameAt(row);
        // A game in both sets or in neither is skipped: going from {a, b} to {b, c} announces the
        // rows of a and c.
        if (game && before.contains(game->id) != now.contains(game->id))
            emit dataChanged(index(row, 0), index(row, 0), {FavoriteRole});
    }
}

} // namespace veltrana
