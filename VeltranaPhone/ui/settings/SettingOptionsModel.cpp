/*
 * Serves a flat list of setting options to a view and marks those whose value equals the current
 * one. setRows() turns a new list into remove, change and insert signals instead of a model reset,
 * and setCurrentValue() reports only the selected role. The selection is not stored in the rows:
 * data() works it out by comparison, so the two setters may be called in either order.
 */
#include "VeltranaPhone/ui/settings/SettingOptionsModel.h"

namespace veltrana {

SettingOptionsModel::SettingOptionsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void SettingOptionsModel::setRows(const QList<Row> &rows)
{
    // Rows are matched by position, not by content: going from A, B, C to A, C removes the third
    // row and then reports the second as changed.
    const int common = int(std::min(rows.size(), m_rows.size()));
    if (rows.size() < m_rows.size()) {
        // The last row is inclusive: shrinking from five rows to three announces 3 to 4.
        beginRemoveRows({}, common, int(m_rows.size()) - 1);
        m_rows.resize(common);
        endRemoveRows();
    }
    for (int i = 0; i < common; ++i) {
        if (m_rows.at(i) == rows.at(i))
            continue;
        m_rows[i] = rows.at(i);
        emit dataChanged(index(i), index(i));
    }
    if (rows.size() > m_rows.size()) {
        beginInsertRows({}, common, int(rows.size()) - 1);
        m_rows.append(rows.mid(common));
        endInsertRows();
    }
}

void SettingOptionsModel::setCurrentValue(const QVariant &value)
{
    if (m_currentValue == value && m_currentValue.isValid() == value.isValid())
        return;
    const QVariant previous = m_currentValue;
    m_currentValue = value;
    for (int i = 0; i < m_rows.size(); ++i) {
        const QVariant &rowValue = m_rows.at(i).value;
        // Covers the rows that lose the mark and those that gain it. The new value is already
        // stored, because a view may call data() from within the signal.
        if ((previous.isValid() && rowValue == previous) || rowValue == value)
            emit dataChanged(index(i), index(i), {SelectedRole});
    }
}

int SettingOptionsModel::firstRowOf(const QVariant &value) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).value == value)
            return i;
    }
    return -1;
}

int SettingOptionsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SettingOptionsModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes of another model or out of range, which keeps the at() below within bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case DisplayTextRole: return row.displayText;
    case ValueRole: return row.value;
    case TitleRole: return row.title;
    case IconRole: return row.icon;
    case IdentifierRole: return row.identifier;
    case GroupKeyRole: return row.groupKey;
    case GroupTitleRole: return row.groupTitle;
    case AvailableRole: return !row.unavailability.has_value();
    case ReasonRole: return row.unavailability ? row.unavailability->reason : QString();
    case RecoveryActionTitleRole:
        return row.unavailability ? row.unavailability->recoveryActionTitle.value_or(QString()) : QString();
    case SelectedRole: return m_currentValue.isValid() && row.value == m_currentValue;
    default: return {};
    }
}

QHash<int, QByteArray> SettingOptionsModel::roleNames() const
{
    // This replaces the default role names of the base class, so delegates must use displayText
    // rather than display.
    return {
        {ValueRole, "value"},
        {TitleRole, "title"},
        {DisplayTextRole, "displayText"},
        {IconRole, "icon"},
        {IdentifierRole, "identifier"},
        {GroupKeyRole, "groupKey"},
        {GroupTitleRole, "groupTitle"},
        {AvailableRole, "available"},
        {ReasonRole, "reason"},
        {RecoveryActionTitleRole, "recoveryActionTitle"},
        {SelectedRole, "selected"},
    };
}

} // namespace veltrana
