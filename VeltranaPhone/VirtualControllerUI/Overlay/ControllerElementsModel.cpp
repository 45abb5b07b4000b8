/*
 * Turns a layout and the live touch input into list rows and tells views what changed. rowsFor
 * builds a fresh snapshot in layout order; update compares it by ID with the rows held now and
 * announces removals, changes and appends, or a full reset; data answers each role from the stored
 * row. Rows are copies, so a change in the layout or the input shows only after another rowsFor
 * and update.
 */
#include "VeltranaPhone/VirtualControllerUI/Overlay/ControllerElementsModel.h"

#include <algorithm>

namespace veltrana {

namespace {

QString kindName(const ControlKind &kind)
{
    switch (kind.kindCase()) {
    case ControlKind::Case::button:
        return QStringLiteral("button");
    case ControlKind::Case::trigger:
        return QStringLiteral("trigger");
    case ControlKind::Case::stick:
        return QStringLiteral("stick");
    case ControlKind::Case::dpad:
        break;
    }
    return QStringLiteral("dpad");
}

// The D-pad has no text on its face and gets an empty label.
QString faceLabel(const ControlKind &kind)
{
    const bool left = kind.side() == Side::left;
    switch (kind.kindCase()) {
    case ControlKind::Case::button:
        return shortLabel(kind.buttonID());
    case ControlKind::Case::trigger:
        return left ? QStringLiteral("LT") : QStringLiteral("RT");
    case ControlKind::Case::stick:
        return left ? QStringLiteral("L") : QStringLiteral("R");
    case ControlKind::Case::dpad:
        break;
    }
    return {};
}

} // namespace

int ControllerElementsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant ControllerElementsModel::data(const QModelIndex &index, int role) const
{
    // Guards the unchecked vector access below: an index that is out of range, has a parent or
    // belongs to another model gives an empty value.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[static_cast<size_t>(index.row())];
    switch (role) {
    case ElementIdRole:
        return row.id.toString(QUuid::WithoutBraces);
    case KindRole:
        return kindName(row.kind);
    case ButtonRole:
        return row.kind.isButton() ? rawValue(row.kind.buttonID()) : QString();
    case SideRole:
        // Only triggers and sticks report a side; buttons and the D-pad give an empty string.
        return row.kind.isButton() || row.kind.kindCase() == ControlKind::Case::dpad ? QString() : rawValue(row.kind.side());
    case LabelRole:
        return faceLabel(row.kind);
    case Qt::DisplayRole:
    case DisplayNameRole:
        return row.kind.displayName();
    case FrameRole:
        return row.frame;
    case ScaleRole:
        return row.scale;
    case ActiveRole:
        return row.active;
    case HasStickVisualRole:
        // Tells a control without a stick visual from one whose knob rests at (0, 0), because
        // KnobRole and BaseOffsetRole give a zero point in both cases.
        return row.stick.has_value();
    case KnobRole:
        return row.stick ? row.stick->knob : QPointF();
    case BaseOffsetRole:
        return row.stick ? row.stick->baseOffset : QPointF();
    default:
        return {};
    }
}

QHash<int, QByteArray> ControllerElementsModel::roleNames() const
{
    return {
        {ElementIdRole, "elementId"},
        {KindRole, "kind"},
        {ButtonRole, "button"},
        {SideRole, "side"},
        {LabelRole, "label"},
        {DisplayNameRole, "displayName"},
        {FrameRole, "frame"},
        {ScaleRole, "scale"},
        {ActiveRole, "active"},
        {HasStickVisualRole, "hasStickVisual"},
        {KnobRole, "knob"},
        {BaseOffsetRole, "baseOffset"},
    };
}

std::vector<ControllerElementsModel::Row> ControllerElementsModel::rowsFor(const ControllerLayout &layout,
                                                                           const TouchInputProcessor<quint64> &input,
                                                                           QSizeF canvas)
{
    std::vector<Row> rows;
    rows.reserve(layout.elements.size());
    for (const ControlElement &element : layout.elements) {
        Row row{element.id, element.kind, element.frame(canvas), element.scale, input.activeElements().contains(element.id), {}};
        // The stick part stays empty unless the input holds an entry for this element, so a row
        // changes when such an entry appears, moves or goes.
        if (const auto found = input.sticks().constFind(element.id); found != input.sticks().constEnd())
            row.stick = *found;
        rows.push_back(std::move(row));
    }
    return rows;
}

void ControllerElementsModel::update(std::vector<Row> rows)
{
    const auto contains = [](const std::vector<Row> &list, const QUuid &id) {
        return std::any_of(list.begin(), list.end(), [&](const Row &row) { return row.id == id; });
    };

    // Runs from the back so that erasing a row does not shift the indexes still to be visited.
    // Each removal is announced with the index the row has at that moment.
    for (int i = static_cast<int>(m_rows.size()) - 1; i >= 0; --i) {
        if (!contains(rows, m_rows[static_cast<size_t>(i)].id)) {
            beginRemoveRows({}, i, i);
            m_rows.erase(m_rows.begin() + i);
            endRemoveRows();
        }
    }

    // What is left must be the new list's first rows in the same order; anything else is a reorder.
    const bool prefix = m_rows.size() <= rows.size()
        && std::equal(m_rows.begin(), m_rows.end(), rows.begin(), [](const Row &a, const Row &b) { return a.id == b.id; });
    // Held A B C and new A C D: B is removed, A C is a prefix, and D is appended below. New A X C
    // leaves A C, which is no prefix of it, so an insertion in the middle resets just as a reorder
    // does.
    if (!prefix) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }

    for (size_t i = 0; i < m_rows.size(); ++i) {
        // Equal rows send no notice, so pressing one button touches one row; a changed row is
        // announced for all its roles.
        if (!(m_rows[i] == rows[i])) {
            m_rows[i] = rows[i];
            const QModelIndex changed = index(static_cast<int>(i));
            emit dataChanged(changed, changed);
        }
    }
    // The last index is inclusive: growing from 2 rows to 3 announces 2 to 2.
    if (rows.size() > m_rows.size()) {
        const int first = static_cast<int>(m_rows.size());
        beginInsertRows({}, first, static_cast<int>(rows.size()) - 1);
        m_rows.insert(m_rows.end(), rows.begin() + first, rows.end());
        endInsertRows();
    }
}

} // namespace veltrana
