#pragma once

#include "VeltranaPhone/gfn/games/GameListModel.h"

#include <QIdentityProxyModel>
#include <QPointer>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace veltrana {

class GamesViewModel;

// A list of the view model's games as cards see them: the source list's roles plus the game
// record itself (handed back to the screen's actions unchanged) and whether it is a favourite,
// which follows every favourite change row by row. Screens may add roles of their own.
class GameCardsModel : public QIdentityProxyModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the screen models")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        GameRole = Qt::UserRole + 100,
        FavoriteRole,
        FirstExtraRole,
    };

    using ExtraData = std::function<QVariant(const GameInfo &game, int role)>;

    explicit GameCardsModel(QObject *parent = nullptr);

    void setSources(GameListModel *games, GamesViewModel *viewModel);
    // Roles from FirstExtraRole on, answered by `data`.
    void setExtraRoles(QHash<int, QByteArray> names, ExtraData data);
    // The extra roles' values may have moved for every row.
    void extraRolesChanged();

    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] int count() const { return rowCount(); }
    [[nodiscard]] const GameInfo *gameAt(int row) const;
    // The game record of a row, asked for when a card acts on it: a grid's cards do not each
    // hold a copy of their game, which every change of the list would convert again.
    Q_INVOKABLE [[nodiscard]] QVariant gameOf(int row) const;

Q_SIGNALS:
    void countChanged();

private:
    void noteFavorites();

    QPointer<GameListModel> m_games;
    QPointer<GamesViewModel> m_viewModel;
    QSet<QString> m_favorites;
    QHash<int, QByteArray> m_extraNames;
    ExtraData m_extraData;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace veltrana
