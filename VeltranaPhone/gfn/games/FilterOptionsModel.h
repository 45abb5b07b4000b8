#pragma once

#include "VeltranaPhone/gfn/games/GameFilterModel.h"

#include <QAbstractListModel>
#include <QVariantMap>

namespace veltrana {

// The facets a screen offers, as one list for QML: each row is an option of a facet ("genres",
// "stores", "subscriptions", "playTypes", "features"), with its count and whether the user chose
// it, so a filter sheet can group the rows by facet. Counts and choices update row by row; a
// change of the options on offer replaces the list.
class FilterOptionsModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { FacetRole = Qt::UserRole + 1, OptionIdRole, LabelRole, CountRole, SelectedRole };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void setOptions(const GameFilterOptions &options, const GameFilterState &selection);

    struct Row
    {
        QString facet;
        GameFilterValueOption option;
        bool selected = false;

        bool operator==(const Row &) const = default;
    };
    [[nodiscard]] const QList<Row> &rows() const { return m_rows; }

private:
    QList<Row> m_rows;
};

// Whether the selection holds the option of the facet, and the selection with it flipped; an
// unknown facet or value leaves the selection as it is.
[[nodiscard]] bool isChosen(const GameFilterState &selection, const QString &facet, const QString &optionId);
[[nodiscard]] GameFilterState toggled(GameFilterState selection, const QString &facet, const QString &optionId);
// A selection as a screen hands it over: each facet's name with the option ids chosen in it (a
// list, or one id), as the rows above name them; unknown facets and values choose nothing.
[[nodiscard]] GameFilterState selectionFrom(const QVariantMap &chosen);

} // namespace veltrana
