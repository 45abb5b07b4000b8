#pragma once

#include "VeltranaPhone/VirtualControllerKit/ControllerLayout.h"
#include "VeltranaPhone/VirtualControllerKit/TouchInputProcessor.h"

#include <QAbstractListModel>
#include <QRectF>
#include <QSizeF>

#include <vector>

namespace veltrana {

// The controls of a layout as rows for the overlay and the editor: where each one sits on the
// canvas and how its face looks right now. Rows change one by one so that faces keep their items.
class ControllerElementsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        ElementIdRole = Qt::UserRole + 1,
        KindRole,
        ButtonRole,
        SideRole,
        LabelRole,
        DisplayNameRole,
        FrameRole,
        ScaleRole,
        ActiveRole,
        HasStickVisualRole,
        KnobRole,
        BaseOffsetRole,
    };

    struct Row
    {
        QUuid id;
        ControlKind kind = ControlKind::dpad();
        QRectF frame;
        double scale = 1;
        bool active = false;
        std::optional<StickVisual> stick;

        bool operator==(const Row &) const = default;
    };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] static std::vector<Row> rowsFor(const ControllerLayout &layout, const TouchInputProcessor<quint64> &input,
                                                  QSizeF canvas);
    // Brings the rows to `rows`: removals, appends and changed rows one by one; a reordering resets.
    void update(std::vector<Row> rows);

    [[nodiscard]] const std::vector<Row> &rows() const { return m_rows; }

private:
    std::vector<Row> m_rows;
};

} // namespace veltrana
