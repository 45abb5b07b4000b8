/*
 * Keeps the rows of a page and works out from them which row takes the focus. The focus row is not
 * stored: focusRow() computes it from the rows and the focus key, so both setters compare its
 * value before and after their change and signal only a real difference.
 */
#include "VeltranaPhone/ui/settings/server-location/ServerChoiceListModel.h"

namespace veltrana {

ServerChoiceListModel::ServerChoiceListModel(QObject *parent)
    : InPlaceRowsModel(parent)
{
}

void ServerChoiceListModel::setRows(const QList<Row> &rows)
{
    // Must be read before replaceRows(), because focusRow() looks at the current rows.
    const int before = focusRow();
    const qsizetype oldCount = m_rows.size();
    replaceRows(rows);
    if (oldCount != m_rows.size())
        emit countChanged();
    if (before != focusRow())
        emit focusRowChanged();
}

void ServerChoiceListModel::setFocusKey(const std::optional<QString> &key)
{
    const int before = focusRow();
    m_focusKey = key;
    m_hasFocusKey = key.has_value();
    if (before != focusRow())
        emit focusRowChanged();
}

int ServerChoiceListModel::focusRow() const
{
    // A set key overrides the selected flag. If it matches no row the answer is -1, with no
    // fallback to the first row.
    if (m_hasFocusKey) {
        for (int i = 0; i < m_rows.size(); ++i) {
            if (m_rows.at(i).key == *m_focusKey)
                return i;
        }
        return -1;
    }
    // Without a key, rows a, b, c with b selected give 1, and with none selected give 0.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).selected)
            return i;
    }
    return m_rows.isEmpty() ? -1 : 0;
}

QString ServerChoiceListModel::keyAt(int row) const
{
    // A row outside the list, such as the -1 of focusRow(), gives a null string.
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).key : QString();
}

QVariant ServerChoiceListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole: return row.title;
    case KeyRole: return row.key;
    case IdentifierRole: return row.identifier;
    case SelectedRole: return row.selected;
    default: return {};
    }
}

QHash<int, QByteArray> ServerChoiceListModel::roleNames() const
{
    return {{KeyRole, "key"}, {TitleRole, "title"}, {IdentifierRole, "identifier"}, {SelectedRole, "selected"}};
}

} // namespace veltrana
