#include "VeltranaPhone/gfn/games/GameListModel.h"

#include "VeltranaPhone/model/RawValueEnum.h"
#include "VeltranaPhone/model/StoreDisplayName.h"

#include <QHash>

#include <algorithm>
#include <utility>

namespace veltrana {

namespace {

// Beyond this many moves rebinding the rows is cheaper for the views than one signal per move.
constexpr qsizetype maximumMoves = 32;
// A view merges every ranged signal into the changes it holds until its next frame, each merge
// costing more than the one before (a grid's delegate model pays a tenth of a millisecond and
// more a signal); beyond this many signals rebinding the rows is cheaper. Rebinding costs the
// cards on screen only, whatever the length of the list.
constexpr qsizetype maximumSignals = 24;

// Rows are matched by id and occurrence, so a list that repeats an id still diffs correctly:
// for every game of `from`, the row of the same key in `to`, or -1.
std::vector<qsizetype> matchingRows(const QList<GameInfo> &from, const QList<GameInfo> &to)
{
    // The first unmatched row of each id in `to`, and for each row the next one of its id.
    QHash<QString, qsizetype> nextOfId;
    nextOfId.reserve(to.size());
    std::vector<qsizetype> nextRow(std::size_t(to.size()), -1);
    for (qsizetype row = to.size() - 1; row >= 0; --row) {
        const auto it = nextOfId.find(to.at(row).id);
        if (it == nextOfId.end()) {
            nextOfId.insert(to.at(row).id, row);
        } else {
            nextRow[std::size_t(row)] = *it;
            *it = row;
        }
    }
    std::vector<qsizetype> matches(std::size_t(from.size()), -1);
    for (qsizetype row = 0; row < from.size(); ++row) {
        const auto it = nextOfId.find(from.at(row).id);
        if (it == nextOfId.end() || *it < 0)
            continue;
        matches[std::size_t(row)] = *it;
        *it = nextRow[std::size_t(*it)];
    }
    return matches;
}

// Which of `values` form a longest increasing run (not necessarily contiguous): the rows that
// stay where they are while the others move around them. Patience sorting, n log n, and linear
// for a list already in order, as most filter changes leave it.
std::vector<bool> longestIncreasing(const std::vector<qsizetype> &values)
{
    std::vector<bool> kept(values.size(), false);
    if (std::is_sorted(values.begin(), values.end())) {
        kept.assign(values.size(), true);
        return kept;
    }
    std::vector<std::size_t> tails; // index into values of the smallest tail of each length
    std::vector<qsizetype> previous(values.size(), -1);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), values[i],
                                         [&](std::size_t tail, qsizetype value) { return values[tail] < value; });
        if (at != tails.begin())
            previous[i] = qsizetype(*(at - 1));
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    for (qsizetype i = tails.empty() ? -1 : qsizetype(tails.back()); i >= 0; i = previous[std::size_t(i)])
        kept[std::size_t(i)] = true;
    return kept;
}

// The number of maximal runs of rows for which `inRun` holds.
template <typename Predicate>
qsizetype runCount(qsizetype size, Predicate inRun)
{
    qsizetype runs = 0;
    for (qsizetype row = 0; row < size; ++row) {
        if (inRun(row) && (row == 0 || !inRun(row - 1)))
            ++runs;
    }
    return runs;
}

} // namespace

int GameListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return int(m_applying ? qsizetype(m_rows.size()) : m_games.size());
}

const GameInfo *GameListModel::gameAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    if (!m_applying)
        return &m_games.at(row);
    const qsizetype source = m_rows[std::size_t(row)];
    return source >= 0 ? &m_games.at(source) : &m_incoming.at(~source);
}

QVariant GameListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const GameInfo &game = *gameAt(index.row());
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

void GameListModel::rebind(const QList<GameInfo> &games)
{
    const qsizetype oldCount = m_games.size();
    const qsizetype newCount = games.size();
    const qsizetype kept = std::min(oldCount, newCount);
    // The rows first show the new games in place, then the count follows at the end: rows the
    // views are not told about yet keep what they showed.
    m_applying = true;
    m_incoming = games;
    m_rows.resize(std::size_t(oldCount));
    for (qsizetype row = 0; row < oldCount; ++row)
        m_rows[std::size_t(row)] = row < kept ? ~row : row;
    if (kept > 0)
        emit dataChanged(index(0), index(int(kept - 1)));
    if (newCount < oldCount) {
        beginRemoveRows({}, int(newCount), int(oldCount - 1));
        m_rows.resize(std::size_t(newCount));
        endRemoveRows();
    } else if (newCount > oldCount) {
        beginInsertRows({}, int(oldCount), int(newCount - 1));
        m_rows.reserve(std::size_t(newCount));
        for (qsizetype row = oldCount; row < newCount; ++row)
            m_rows.push_back(~row);
        endInsertRows();
    }
    finishApplying(games, oldCount);
    takePending();
}

void GameListModel::finishApplying(const QList<GameInfo> &games, qsizetype oldCount)
{
    m_games = games;
    m_applying = false;
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_incoming.clear();
    if (oldCount != m_games.size())
        emit countChanged();
}

void GameListModel::takePending()
{
    if (m_pending)
        setGames(*std::exchange(m_pending, std::nullopt));
}

GameListDifference GameListModel::difference(const QList<GameInfo> &from, const QList<GameInfo> &to)
{
    GameListDifference plan;
    plan.from = from;
    plan.targetOf = matchingRows(from, to);
    plan.sourceOf.assign(std::size_t(to.size()), -1);
    std::vector<qsizetype> survivorTargets;
    survivorTargets.reserve(plan.targetOf.size());
    for (qsizetype row = 0; row < from.size(); ++row) {
        if (const qsizetype target = plan.targetOf[std::size_t(row)]; target >= 0) {
            plan.sourceOf[std::size_t(target)] = row;
            survivorTargets.push_back(target);
        }
    }

    // Counted before any signal: survivors off the longest increasing run move.
    const std::vector<bool> inPlace = longestIncreasing(survivorTargets);
    const qsizetype moves = std::count(inPlace.begin(), inPlace.end(), false);
    const qsizetype removalRuns =
        runCount(from.size(), [&](qsizetype row) { return plan.targetOf[std::size_t(row)] < 0; });
    const qsizetype insertionRuns =
        runCount(to.size(), [&](qsizetype row) { return plan.sourceOf[std::size_t(row)] < 0; });
    plan.rebind = moves > maximumMoves || removalRuns + moves + insertionRuns > maximumSignals;
    plan.moves = moves;
    plan.structural = removalRuns + moves + insertionRuns > 0;
    if (plan.rebind)
        return plan;
    if (moves > 0) {
        plan.stays.assign(std::size_t(from.size()), false);
        qsizetype survivor = 0;
        for (qsizetype row = 0; row < from.size(); ++row) {
            if (plan.targetOf[std::size_t(row)] >= 0)
                plan.stays[std::size_t(row)] = inPlace[std::size_t(survivor++)];
        }
    }
    // The survivors whose game changed, in contiguous runs; too many and one span covers them.
    for (qsizetype row = 0; row < to.size(); ++row) {
        const qsizetype source = plan.sourceOf[std::size_t(row)];
        if (source < 0 || from.at(source) == to.at(row))
            continue;
        if (!plan.changed.empty() && plan.changed.back().second == row - 1)
            plan.changed.back().second = row;
        else
            plan.changed.emplace_back(row, row);
    }
    if (qsizetype(plan.changed.size()) > maximumSignals)
        plan.changed = {{plan.changed.front().first, plan.changed.back().second}};
    return plan;
}

void GameListModel::setGames(const QList<GameInfo> &games)
{
    if (m_applying) {
        // Called again from a handler of our own signals: applied once this one is done.
        m_pending = games;
        return;
    }
    apply(games, difference(m_games, games));
}

void GameListModel::setGames(const QList<GameInfo> &games, const GameListDifference &plan)
{
    // A plan made from another list than the one held (or while one is applied) is recomputed.
    if (m_applying || plan.from.constData() != m_games.constData() || plan.from.size() != m_games.size()
        || qsizetype(plan.sourceOf.size()) != games.size()) {
        setGames(games);
        return;
    }
    apply(games, plan);
}

void GameListModel::apply(const QList<GameInfo> &games, const GameListDifference &plan)
{
    if (plan.rebind) {
        rebind(games);
        return;
    }
    const std::vector<qsizetype> &targetOf = plan.targetOf;
    const std::vector<qsizetype> &sourceOf = plan.sourceOf;
    const qsizetype oldCount = m_games.size();
    if (!plan.structural) {
        m_games = games;
        for (const auto &[first, last] : plan.changed)
            emit dataChanged(index(int(first)), index(int(last)));
        return;
    }

    // Each step leaves the rows the views see consistent with the signals sent so far; the rows
    // are indexes, so a step shifts machine words, not games.
    m_applying = true;
    m_incoming = games;
    m_rows.resize(std::size_t(oldCount));
    for (qsizetype row = 0; row < oldCount; ++row)
        m_rows[std::size_t(row)] = row;

    // Rows that leave, from the end so indexes stay valid; contiguous runs in one signal.
    for (qsizetype row = oldCount - 1; row >= 0; --row) {
        if (targetOf[std::size_t(row)] >= 0)
            continue;
        qsizetype first = row;
        while (first > 0 && targetOf[std::size_t(first - 1)] < 0)
            --first;
        beginRemoveRows({}, int(first), int(row));
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + row + 1);
        endRemoveRows();
        row = first;
    }

    // Each survivor off the run goes right behind the one before it in the new order, taken in
    // that order, which leaves every survivor in order.
    if (plan.moves > 0) {
        const std::vector<bool> &stays = plan.stays;
        qsizetype before = -1; // the previous survivor in the new order, as an old row
        for (const qsizetype source : sourceOf) {
            if (source < 0)
                continue;
            if (!stays[std::size_t(source)]) {
                const auto position = [&](qsizetype value) {
                    return qsizetype(std::find(m_rows.begin(), m_rows.end(), value) - m_rows.begin());
                };
                const qsizetype from = position(source);
                const qsizetype destination = before < 0 ? 0 : position(before) + 1;
                if (from != destination) {
                    beginMoveRows({}, int(from), int(from), {}, int(destination));
                    m_rows.erase(m_rows.begin() + from);
                    m_rows.insert(m_rows.begin() + (from < destination ? destination - 1 : destination), source);
                    endMoveRows();
                }
            }
            before = source;
        }
    }

    // New rows, in order, so everything before a run is already in place.
    for (qsizetype row = 0; row < games.size(); ++row) {
        if (sourceOf[std::size_t(row)] >= 0)
            continue;
        qsizetype last = row;
        while (last + 1 < games.size() && sourceOf[std::size_t(last + 1)] < 0)
            ++last;
        beginInsertRows({}, int(row), int(last));
        std::vector<qsizetype> added;
        added.reserve(std::size_t(last - row + 1));
        for (qsizetype incoming = row; incoming <= last; ++incoming)
            added.push_back(~incoming);
        m_rows.insert(m_rows.begin() + row, added.begin(), added.end());
        endInsertRows();
        row = last;
    }

    finishApplying(games, oldCount);
    for (const auto &[first, last] : plan.changed)
        emit dataChanged(index(int(first)), index(int(last)));
    takePending();
}

} // namespace veltrana
