/*
 * Turns Qt touch and mouse events into begin, move and end calls on the controller model. The
 * handlers funnel into `began`, `moved`, `ended` and `endAll`, which share `m_held`, the ids whose
 * press was passed on and whose end was not. Moves and ends go through only for ids in that set.
 */
#include "VeltranaPhone/VirtualControllerUI/Overlay/MultiTouchView.h"

#include <QMouseEvent>
#include <QTouchEvent>

namespace veltrana {

namespace {

ControllerModel::TouchID touchIDOf(const QEventPoint &point)
{
    // Going through quint32 keeps a negative id inside 32 bits: -1 becomes 4294967295, one below
    // `mouseTouch` at 4294967296.
    return static_cast<quint32>(point.id());
}

} // namespace

MultiTouchView::MultiTouchView(QQuickItem *parent) : QQuickItem(parent)
{
    setAcceptTouchEvents(true);
    // Matches the initial `m_mouseAsTouch` of true; `setMouseAsTouch(true)` returns early on a new
    // item and would not set it.
    setAcceptedMouseButtons(Qt::LeftButton);
}

MultiTouchView::~MultiTouchView()
{
    // If the model died first, the QPointer is null and this only empties the set.
    endAll();
}

void MultiTouchView::setModel(ControllerModel *model)
{
    if (m_model == model)
        return;
    // Fingers held on the old model would stay pressed there for ever.
    endAll();
    // Fingers still down are no longer in `m_held`, so the new model hears nothing of them until
    // they press again.
    m_model = model;
    emit modelChanged();
}

void MultiTouchView::setMouseAsTouch(bool on)
{
    if (m_mouseAsTouch == on)
        return;
    m_mouseAsTouch = on;
    if (!on)
        ended(mouseTouch);
    // Without a button of its own the item lets the mouse through to what lies beneath.
    setAcceptedMouseButtons(on ? Qt::LeftButton : Qt::NoButton);
    emit mouseAsTouchChanged();
}

void MultiTouchView::began(ControllerModel::TouchID touch, QPointF location)
{
    // A press without a model is not recorded, so its later moves stay ignored even if a model
    // arrives meanwhile.
    if (!m_model)
        return;
    m_held.insert(touch);
    m_model->touchBegan(touch, location);
}

void MultiTouchView::moved(ControllerModel::TouchID touch, QPointF location)
{
    if (m_model && m_held.contains(touch))
        m_model->touchMoved(touch, location);
}

void MultiTouchView::ended(ControllerModel::TouchID touch)
{
    // The id is removed before the model is checked, so it is forgotten even when the model is
    // gone. A second end for the same id, such as an ungrab after a release, stops here.
    if (m_held.remove(touch) && m_model)
        m_model->touchEnded(touch);
}

void MultiTouchView::endAll()
{
    // Empties the member before calling out, so the loop runs over a local set that calls back
    // into this view cannot change.
    const QSet<ControllerModel::TouchID> held = std::exchange(m_held, {});
    if (!m_model)
        return;
    for (const ControllerModel::TouchID touch : held)
        m_model->touchEnded(touch);
}

void MultiTouchView::touchEvent(QTouchEvent *event)
{
    event->accept();
    if (event->type() == QEvent::TouchCancel) {
        endAll();
        return;
    }
    // One event carries several points, each with its own state: one finger can press while
    // another moves.
    for (const QEventPoint &point : event->points()) {
        switch (point.state()) {
        case QEventPoint::Pressed:
            began(touchIDOf(point), point.position());
            break;
        case QEventPoint::Updated:
            moved(touchIDOf(point), point.position());
            break;
        case QEventPoint::Released:
            ended(touchIDOf(point));
            break;
        case QEventPoint::Stationary:
        case QEventPoint::Unknown:
            break;
        }
    }
}

void MultiTouchView::touchUngrabEvent()
{
    // No release will follow for the lost points, so they end here, along with a held mouse
    // contact.
    endAll();
}

void MultiTouchView::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    began(mouseTouch, event->position());
}

void MultiTouchView::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    moved(mouseTouch, event->position());
}

void MultiTouchView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    ended(mouseTouch);
}

void MultiTouchView::mouseUngrabEvent()
{
    ended(mouseTouch);
}

} // namespace veltrana
