#pragma once

#include "VeltranaPhone/VirtualControllerUI/ControllerModel.h"

#include <QPointer>
#include <QQuickItem>
#include <QSet>

namespace veltrana {

// Takes every finger on the overlay while the user plays and hands it to the model, one contact
// per touch point id. Draws nothing. The mouse acts as one more finger, so a desktop can play too.
class MultiTouchView : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(veltrana::ControllerModel *model READ model WRITE setModel NOTIFY modelChanged)
    // Off where the mouse has a job of its own, as over a stream, whose game takes the pointer.
    Q_PROPERTY(bool mouseAsTouch READ mouseAsTouch WRITE setMouseAsTouch NOTIFY mouseAsTouchChanged)

public:
    // Touch point ids are ints; the mouse gets an id no touch point can have.
    static constexpr ControllerModel::TouchID mouseTouch = ControllerModel::TouchID(1) << 32;

    explicit MultiTouchView(QQuickItem *parent = nullptr);
    ~MultiTouchView() override;

    [[nodiscard]] ControllerModel *model() const { return m_model; }
    void setModel(ControllerModel *model);
    [[nodiscard]] bool mouseAsTouch() const { return m_mouseAsTouch; }
    void setMouseAsTouch(bool on);

signals:
    void modelChanged();
    void mouseAsTouchChanged();

protected:
    void touchEvent(QTouchEvent *event) override;
    void touchUngrabEvent() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseUngrabEvent() override;

private:
    void began(ControllerModel::TouchID touch, QPointF location);
    void moved(ControllerModel::TouchID touch, QPointF location);
    void ended(ControllerModel::TouchID touch);
    // A finger the view stops hearing about must not stay held on the pad.
    void endAll();

    QPointer<ControllerModel> m_model;
    QSet<ControllerModel::TouchID> m_held;
    bool m_mouseAsTouch = true;
};

} // namespace veltrana
