/*
 * Holds one shared flag saying whether a controller is in use, raised by noteControllerUsed and
 * lowered by an event filter on the whole application when real keyboard, mouse, wheel or touch
 * input arrives. The filter only acts while the flag is up, so the two sides take turns. QML gets
 * the same object as C++ through create, which also installs the filter.
 */
#include "ControllerHints.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QQmlEngine>

#include <algorithm>
#include <cmath>

namespace veltrana {

namespace {

// A hand resting on a desk nudges the mouse a pixel or two; this far means it is in use.
constexpr qreal pointerTravel = 8;

} // namespace

ControllerHints::ControllerHints(QObject *parent) : QObject(parent) {}

ControllerHints &ControllerHints::shared()
{
    static ControllerHints *const instance = new ControllerHints(QCoreApplication::instance());
    return *instance;
}

ControllerHints *ControllerHints::create(QQmlEngine *, QJSEngine *)
{
    ControllerHints &hints = shared();
    // The engine would otherwise own the singleton and delete an object that C++ callers still
    // reach through shared().
    QQmlEngine::setObjectOwnership(&hints, QQmlEngine::CppOwnership);
    hints.watchApplicationInput();
    return &hints;
}

QString ControllerHints::glyphs() const
{
    switch (m_kind) {
    case GameControllerKind::dualShock:
    case GameControllerKind::dualSense:
        return QStringLiteral("shapes");
    case GameControllerKind::standard:
        break;
    }
    return QStringLiteral("letters");
}

void ControllerHints::setCoveredHeight(qreal height)
{
    height = std::max<qreal>(0, height);
    // qFuzzyCompare works relative to its operands and is no use near 0, so both sides are shifted
    // by 1; negative heights have already become 0.
    if (qFuzzyCompare(height + 1, m_coveredHeight + 1))
        return;
    m_coveredHeight = height;
    Q_EMIT coveredHeightChanged();
}

void ControllerHints::noteControllerUsed(GameControllerKind kind)
{
    const bool kindChanged = kind != m_kind;
    m_kind = kind;
    if (!m_inUse) {
        // Pointer positions are not recorded while the hints are off. Forgetting the old one makes
        // the next move a starting point, not a jump from a stale place.
        m_lastPointer = QPointF(-1, -1);
        setInUse(true);
    }
    else if (kindChanged)
        Q_EMIT changed();
}

void ControllerHints::watchApplicationInput()
{
    // Without an application m_watching stays false, so a later call can still install the filter.
    if (m_watching || !QCoreApplication::instance())
        return;
    m_watching = true;
    QCoreApplication::instance()->installEventFilter(this);
}

void ControllerHints::setInUse(bool inUse)
{
    if (inUse == m_inUse)
        return;
    m_inUse = inUse;
    Q_EMIT changed();
}

bool ControllerHints::eventFilter(QObject *watched, QEvent *event)
{
    // The navigator's keys are sent, not spontaneous: only what a person did with the keyboard,
    // mouse or screen counts against the controller.
    if (!m_inUse || !event->spontaneous())
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
        setInUse(false);
        break;
    case QEvent::MouseMove: {
        const QPointF at = static_cast<QMouseEvent *>(event)->globalPosition();
        // The step is measured from the previous move event: (100, 100) to (103, 104) is 5 and
        // keeps the hints, to (106, 108) is 10 and hides them.
        if (m_lastPointer.x() >= 0
            && std::hypot(at.x() - m_lastPointer.x(), at.y() - m_lastPointer.y()) >= pointerTravel)
            setInUse(false);
        m_lastPointer = at;
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace veltrana
