/*
 * Serves the flattened options to the page and marks those holding the current value. The mark is
 * not stored in the rows but worked out in data() by comparison, so rows and current value can be
 * set in either order. If several rows hold the same value, all are marked, while firstRowOf()
 * gives the first.
 */
#include "VeltranaPhone/ui/settings/selection/SettingOptionsModel.h"

namespace veltrana {

SettingOptionsModel::SettingOptionsModel(QObject *parent)
    : InPlaceRowsModel(parent)
{
}

// Rows equal to their predecessor send no change, and the current value stays as it was.
void SettingOptionsModel::setRows(const QList<Row> &rows)
{
    replaceRows(rows);
}

void SettingOptionsModel::setCurrentValue(const QVariant &value)
{
    // Validity is compared as well, so going between no value and a value counts as a change.
    if (m_currentValue == value && m_currentValue.isValid() == value.isValid())
        return;
    const QVariant previous = m_currentValue;
    // Stored before the signals, because views answer dataChanged by asking data(), which compares
    // with this member.
    m_currentValue = value;
    for (int i = 0; i < m_rows.size(); ++i) {
        const QVariant &rowValue = m_rows.at(i).value;
        // Only rows that lose or gain the mark are reported: moving from value 0 to 1 updates
        // those two rows and leaves the rest alone.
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

QVariant SettingOptionsModel::data(const QModelIndex &index, int role) const
{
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
    // An invalid current value, as before a selection is bound, marks no row.
    case SelectedRole: return m_currentValue.isValid() && row.value == m_currentValue;
    default: return {};
    }
}

QHash<int, QByteArray> SettingOptionsModel::roleNames() const
{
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
