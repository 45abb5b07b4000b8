/*
 * Flattens the panel's sections into one list and reports as little change as it can. Each refill
 * builds a new list and compares it with the held one: a different layout resets the model, while
 * an equal layout updates single entries in place.
 */
#include "VeltranaPhone/ui/stream/overlay/StatsRowsModel.h"

namespace veltrana {

void StatsRowsModel::setSections(const QList<StatsSection> &sections)
{
    QList<Entry> entries;
    for (const StatsSection &section : sections) {
        // The list is still empty only when the first title is added, so that title alone is
        // marked. Sections with two rows and one row give five entries: title, row, row, title,
        // row.
        entries << Entry{SectionTitle, section.title, {}, false, entries.isEmpty()};
        for (const StatsRow &row : section.rows)
            entries << Entry{Row, row.label, row.value, row.warning, false};
    }
    // The sizes are compared first because std::equal would otherwise read past the end of the
    // shorter held list.
    const bool sameShape = entries.size() == m_entries.size()
        && std::equal(entries.cbegin(), entries.cend(), m_entries.cbegin(),
                      [](const Entry &a, const Entry &b) { return a.kind == b.kind; });
    if (!sameShape) {
        beginResetModel();
        m_entries = std::move(entries);
        endResetModel();
        return;
    }
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries[i] == m_entries[i])
            continue;
        // The entry is stored before the signal, since views read it back through data() in
        // response.
        m_entries[i] = entries[i];
        const QModelIndex changed = index(int(i));
        Q_EMIT dataChanged(changed, changed);
    }
}

int StatsRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant StatsRowsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Entry &entry = m_entries[index.row()];
    switch (role) {
    case KindRole:
        return entry.kind;
    case Qt::DisplayRole:
    case TextRole:
        return entry.text;
    case ValueRole:
        return entry.value;
    case WarningRole:
        return entry.warning;
    case FirstSectionRole:
        return entry.firstSection;
    default:
        return {};
    }
}

QHash<int, QByteArray> StatsRowsModel::roleNames() const
{
    return {{KindRole, "kind"}, {TextRole, "text"}, {ValueRole, "value"}, {WarningRole, "warning"},
            {FirstSectionRole, "firstSection"}};
}

} // namespace veltrana
