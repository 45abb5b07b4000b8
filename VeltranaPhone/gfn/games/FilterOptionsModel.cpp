/*
 * Turns the facets on offer and the current selection into one flat list of rows, and edits a
 * selection by facet name and option id. setOptions asks isChosen for each row's mark, and
 * selectionFrom builds a selection from nothing by running toggled on the ids it does not hold
 * yet. Genres and stores are kept as strings and take whatever id they are given, while the other
 * facets hold enum values, so an id that fromRawValue cannot convert changes nothing there.
 */
#include "VeltranaPhone/gfn/games/FilterOptionsModel.h"

namespace veltrana {

namespace {

// These names are the keys shared by the rows, by isChosen and toggled, and by the map given to
// selectionFrom. They are compared exactly, case included, so a spelling changed here must change
// for the callers too.
const QString genresFacet = QStringLiteral("genres");
const QString storesFacet = QStringLiteral("stores");
const QString subscriptionsFacet = QStringLiteral("subscriptions");
const QString playTypesFacet = QStringLiteral("playTypes");
const QString featuresFacet = QStringLiteral("features");
const QString collectionsFacet = QStringLiteral("collections");

template <typename E>
bool flip(std::set<E> &set, const QString &raw)
{
    const std::optional<E> value = fromRawValue<E>(raw);
    if (!value)
        return false;
    // erase returns how many elements it removed, so zero means the value was absent and has to be
    // added.
    if (!set.erase(*value))
        set.insert(*value);
    return true;
}

void flip(QSet<QString> &set, const QString &value)
{
    if (!set.remove(value))
        set.insert(value);
}

template <typename E>
bool holds(const std::set<E> &set, const QString &raw)
{
    const std::optional<E> value = fromRawValue<E>(raw);
    return value && set.contains(*value);
}

} // namespace

bool isChosen(const GameFilterState &selection, const QString &facet, const QString &optionId)
{
    if (facet == genresFacet)
        return selection.genres.contains(optionId);
    if (facet == storesFacet)
        return selection.stores.contains(optionId);
    if (facet == subscriptionsFacet)
        return holds(selection.subscriptions, optionId);
    if (facet == playTypesFacet)
        return holds(selection.playTypes, optionId);
    if (facet == featuresFacet)
        return holds(selection.features, optionId);
    if (facet == collectionsFacet)
        return holds(selection.collections, optionId);
    return false;
}

GameFilterState toggled(GameFilterState selection, const QString &facet, const QString &optionId)
{
    // The unknown play type cannot be toggled: its test fails, no later facet name matches either,
    // and the selection comes back unchanged.
    if (facet == genresFacet)
        flip(selection.genres, optionId);
    else if (facet == storesFacet)
        flip(selection.stores, optionId);
    else if (facet == subscriptionsFacet)
        flip(selection.subscriptions, optionId);
    else if (facet == playTypesFacet && optionId != rawValue(GamePlayType::unknown))
        flip(selection.playTypes, optionId);
    else if (facet == featuresFacet)
        flip(selection.features, optionId);
    else if (facet == collectionsFacet)
        flip(selection.collections, optionId);
    return selection;
}

GameFilterState selectionFrom(const QVariantMap &chosen)
{
    GameFilterState selection;
    for (auto facet = chosen.cbegin(); facet != chosen.cend(); ++facet) {
        // toggled would switch a repeated id off again, so ids already chosen are skipped: "a",
        // "a" leaves "a" chosen. A value holding a single string is read as a list of one.
        for (const QString &optionId : facet.value().toStringList())
            if (!isChosen(selection, facet.key(), optionId))
                selection = toggled(std::move(selection), facet.key(), optionId);
    }
    return selection;
}

int FilterOptionsModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has rows only under the invalid root index; a row itself has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant FilterOptionsModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid, out-of-range and nested indexes before at() is reached, which requires an
    // existing row.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case FacetRole:
        return row.facet;
    case OptionIdRole:
        return row.option.id;
    case Qt::DisplayRole:
    case LabelRole:
        return row.option.label;
    case CountRole:
        return row.option.count;
    case SelectedRole:
        return row.selected;
    default:
        return {};
    }
}

QHash<int, QByteArray> FilterOptionsModel::roleNames() const
{
    return {{FacetRole, "facet"}, {OptionIdRole, "optionId"}, {LabelRole, "label"},
            {CountRole, "count"}, {SelectedRole, "selected"}};
}

void FilterOptionsModel::setOptions(const GameFilterOptions &options, const GameFilterState &selection)
{
    // The new rows are built in full first, so they can be compared with the ones on show before
    // any view is notified. Collections can be chosen and toggled but get no rows here.
    QList<Row> rows;
    const auto add = [&](const QString &facet, const QList<GameFilterValueOption> &values) {
        for (const GameFilterValueOption &value : values)
            rows.append({facet, value, isChosen(selection, facet, value.id)});
    };
    add(genresFacet, options.genres);
    add(storesFacet, options.stores);
    add(subscriptionsFacet, options.subscriptions);
    add(playTypesFacet, options.playTypes);
    add(featuresFacet, options.features);

    // Only facet and id, in order, decide whether the options are the same; counts, labels and
    // marks may differ. The size test comes first because std::equal reads as many elements from
    // m_rows as rows has.
    const bool sameOptions = rows.size() == m_rows.size()
                             && std::equal(rows.begin(), rows.end(), m_rows.begin(), [](const Row &a, const Row &b) {
                                    return a.facet == b.facet && a.option.id == b.option.id;
                                });
    if (!sameOptions) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    // With the same options in the same places, only rows that differ are announced, so a view
    // keeps its position. If one count goes from 12 to 9, one dataChanged is sent, for that row.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.at(i) == m_rows.at(i))
            continue;
        m_rows[i] = rows.at(i);
        emit dataChanged(index(int(i)), index(int(i)));
    }
}

} // namespace veltrana
