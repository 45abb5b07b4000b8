#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace veltrana {

// Where the statistics panel goes over the stream: in the top trailing corner, unless that would
// cover something the player touches (the on-screen controls and their bar, also while the layout
// is edited). Then it docks in the free spot nearest that corner, and only when no spot fits its
// ideal size does it shrink, step by step, down to `smallestScale`.
struct StatisticsPlacement
{
    QRectF rect;
    double scale = 1;
};

[[nodiscard]] StatisticsPlacement placeStatistics(QSizeF area, QSizeF panel, const QList<QRectF> &keepClear,
                                                  bool trailingIsLeft);

class StatisticsDock : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QSizeF area READ area WRITE setArea NOTIFY inputsChanged)
    Q_PROPERTY(QSizeF panelSize READ panelSize WRITE setPanelSize NOTIFY inputsChanged)
    // Rects in the area's coordinates; anything else in the list is ignored.
    Q_PROPERTY(QVariantList keepClear READ keepClear WRITE setKeepClear NOTIFY inputsChanged)
    Q_PROPERTY(bool trailingIsLeft READ trailingIsLeft WRITE setTrailingIsLeft NOTIFY inputsChanged)
    Q_PROPERTY(QPointF position READ position NOTIFY placementChanged)
    Q_PROPERTY(double scale READ scale NOTIFY placementChanged)

public:
    static constexpr double gap = 8;
    static constexpr double smallestScale = 0.5;

    using QObject::QObject;

    [[nodiscard]] QSizeF area() const { return m_area; }
    void setArea(QSizeF area);
    [[nodiscard]] QSizeF panelSize() const { return m_panel; }
    void setPanelSize(QSizeF size);
    [[nodiscard]] QVariantList keepClear() const { return m_keepClearValues; }
    void setKeepClear(const QVariantList &rects);
    [[nodiscard]] bool trailingIsLeft() const { return m_trailingIsLeft; }
    void setTrailingIsLeft(bool left);

    [[nodiscard]] QPointF position() const { return m_placement.rect.topLeft(); }
    [[nodiscard]] double scale() const { return m_placement.scale; }

signals:
    void inputsChanged();
    void placementChanged();

private:
    template<typename T>
    void change(T &input, const T &value)
    {
        if (input == value)
            return;
        input = value;
        Q_EMIT inputsChanged();
        place();
    }
    void place();

    QSizeF m_area;
    QSizeF m_panel;
    QVariantList m_keepClearValues;
    QList<QRectF> m_keepClear;
    bool m_trailingIsLeft = false;
    StatisticsPlacement m_placement;
};

} // namespace veltrana
