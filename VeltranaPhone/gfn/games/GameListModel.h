#pragma once

#include "VeltranaPhone/model/GameInfo.h"

#include <QAbstractListModel>
#include <QList>

#include <optional>
#include <utility>
#include <vector>

namespace veltrana {

// How one list of games becomes another, row by row; computed away from the model (on a worker)
// and applied by it.
struct GameListDifference
{
    QList<GameInfo> from; // the list it was computed from
    std::vector<qsizetype> targetOf; // per row of `from`: its row in the new list, or -1
    std::vector<qsizetype> sourceOf; // per row of the new list: its row in `from`, or -1
    std::vector<bool> stays; // per row of `from`, when some survivors move: whether it stays put
    std::vector<std::pair<qsizetype, qsizetype>> changed; // runs of new rows whose game changed
    qsizetype moves = 0;
    bool structural = false; // any row removed, moved or inserted
    bool rebind = false; // applied by rebinding the rows in place (see GameListModel)

    [[nodiscard]] bool isEmpty() const { return !rebind && !structural && changed.empty(); }
};

// A list of games as QML sees it. A new list is applied as one keyed difference: ranged row
// removals, the fewest moves, ranged insertions and changes, so a grid keeps its scroll position
// and only the rows that changed are redrawn. A difference that would take many signals (a
// reordering of most of the list, a narrowing that leaves scattered rows) rebinds the rows in
// place instead: one span of changed rows and one ranged insertion or removal at the end. Unlike a
// reset, that lets a view keep the delegates it holds and hand them their new rows, rather than
// destroy them all and make new ones, which is what a keystroke in a large grid would cost.
// Every step is linear in the length of the two lists.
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

    [[nodiscard]] int count() const { return rowCount(); }
    // The list after the last setGames; while one is being applied, the list it is replacing.
    [[nodiscard]] const QList<GameInfo> &games() const { return m_games; }
    // The game of a row as the views see it, also while a new list is being applied (from the
    // handlers of the model's own signals); null outside the rows.
    [[nodiscard]] const GameInfo *gameAt(int row) const;
    void setGames(const QList<GameInfo> &games);
    // The same with the difference from games() computed beforehand, by difference(); one made
    // from another list is computed again.
    void setGames(const QList<GameInfo> &games, const GameListDifference &plan);
    // Pure and thread-safe: linear in the two lists (n log n for the moves of a reordering).
    [[nodiscard]] static GameListDifference difference(const QList<GameInfo> &from, const QList<GameInfo> &to);

Q_SIGNALS:
    void countChanged();

private:
    void rebind(const QList<GameInfo> &games);
    void finishApplying(const QList<GameInfo> &games, qsizetype oldCount);
    void takePending();
    void apply(const QList<GameInfo> &games, const GameListDifference &plan);

    QList<GameInfo> m_games;
    // While a new list is applied step by step: each row's game, as an index into m_games
    // (zero or more) or into m_incoming (below zero, ~index).
    bool m_applying = false;
    std::vector<qsizetype> m_rows;
    QList<GameInfo> m_incoming;
    std::optional<QList<GameInfo>> m_pending;
};

} // namespace veltrana
