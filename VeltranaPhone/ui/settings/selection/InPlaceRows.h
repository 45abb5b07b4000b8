#pragma once

#include <QAbstractListModel>
#include <QList>

namespace veltrana {

// A list model whose rows are replaced by a new list row by row: changed rows report a change,
// extra rows are inserted or removed at the end, so views keep their place and focus.
template <typename Row>
class InPlaceRowsModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] const QList<Row> &rows() const { return m_rows; }
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }

protected:
    void replaceRows(const QList<Row> &rows)
    {
        const int common = int(std::min(rows.size(), m_rows.size()));
        if (rows.size() < m_rows.size()) {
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

    QList<Row> m_rows;
};

} // namespace veltrana
