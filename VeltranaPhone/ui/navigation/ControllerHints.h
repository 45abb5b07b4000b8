#pragma once

#include "VeltranaPhone/platform/gamepad/GameControllerReading.h"

#include <QObject>
#include <QPointF>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace veltrana {

// Whether the interface is being used with a game controller, and which glyphs its buttons
// wear, for the hints bar: a controller's press shows it, the mouse, the keyboard or a touch
// hides it again. One for the process, fed by the controller navigator; it watches the
// application's own input from its first use in QML.
class ControllerHints : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool controllerInUse READ controllerInUse NOTIFY changed)
    // "letters" (A, B, X, Y: Xbox, Nintendo and most pads) or "shapes" (PlayStation's).
    Q_PROPERTY(QString glyphs READ glyphs NOTIFY changed)
    // How far up from the window's bottom edge the hints bar reaches while it shows, 0 while
    // not: set by the bar, so that a scrolling page keeps its focused row clear of it.
    Q_PROPERTY(qreal coveredHeight READ coveredHeight WRITE setCoveredHeight NOTIFY coveredHeightChanged)

public:
    static ControllerHints &shared();
    static ControllerHints *create(QQmlEngine *, QJSEngine *);

    [[nodiscard]] bool controllerInUse() const { return m_inUse; }
    [[nodiscard]] QString glyphs() const;
    [[nodiscard]] qreal coveredHeight() const { return m_coveredHeight; }
    void setCoveredHeight(qreal height);

    // A controller of this kind pressed something the interface answers.
    void noteControllerUsed(GameControllerKind kind);
    // Starts watching the application's input (idempotent); create() does it for QML.
    void watchApplicationInput();

Q_SIGNALS:
    void changed();
    void coveredHeightChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ControllerHints(QObject *parent = nullptr);
    void setInUse(bool inUse);

    bool m_inUse = false;
    qreal m_coveredHeight = 0;
    bool m_watching = false;
    GameControllerKind m_kind = GameControllerKind::standard;
    // Where the pointer last was, so that a mouse only counts once it really moves.
    QPointF m_lastPointer{-1, -1};
};

} // namespace veltrana
