#pragma once

#include "VeltranaPhone/model/GameInfo.h"

#include <QAbstractListModel>
#include <QList>

namespace veltrana {

// A list of games as QML sees it. A new list is applied as row removals, moves, insertions and
// changes, so a grid keeps its scroll position and only the rows that changed are redrawn; a
// reordering of most of the list is applied as one reset.
class GameListModel final : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        BoxArtUrlRole,
        HeroImageUrlRole,
        GenresRole,
        StoresRole,
        IsInLibraryRole,
        PlayTypeRole,
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return int(m_games.size()); }
    [[nodiscard]] const QList<GameInfo> &games() const { return m_games; }
    void setGames(const QList<GameInfo> &games);

Q_SIGNALS:
    void countChanged();

private:
    QList<GameInfo> m_games;
};

} // namespace veltrana
