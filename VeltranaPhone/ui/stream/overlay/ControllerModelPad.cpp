/*
 * Links the virtual controller's model to the touch controls in both directions. Output from the
 * model passes through an adapter that converts the pad state and mouse buttons to the touch
 * sink's types, while commands from the touch controls go straight to the model. Either end may
 * vanish first: calls towards a missing one do nothing.
 */
#include "VeltranaPhone/ui/stream/overlay/ControllerModelPad.h"

namespace veltrana {

ControllerModelSink::ControllerModelSink(std::weak_ptr<TouchPadSink> sink, QObject *parent)
    : GamepadSink(parent), m_sink(std::move(sink))
{
}

void ControllerModelSink::sendState(const GamepadState &state)
{
    if (auto sink = m_sink.lock())
        sink->sendState(state.toVirtualGamepadState());
}

void ControllerModelSink::movePointer(int dx, int dy)
{
    if (auto sink = m_sink.lock())
        sink->movePointer(dx, dy);
}

void ControllerModelSink::scrollWheel(int delta)
{
    if (auto sink = m_sink.lock())
        sink->scrollWheel(delta);
}

void ControllerModelSink::setMouseButton(MouseButton button, bool pressed)
{
    // Any button other than left or middle is sent as right.
    if (auto sink = m_sink.lock())
        sink->setMouseButton(button == MouseButton::left     ? TouchMouseButton::left
                             : button == MouseButton::middle ? TouchMouseButton::middle
                                                             : TouchMouseButton::right,
                             pressed);
}

ControllerModelPad::ControllerModelPad(ControllerModel *model) : m_model(model) {}

ControllerModelPad::~ControllerModelPad()
{
    // The destructor body runs before members are destroyed, so the model lets go of the adapter
    // while it still exists.
    if (m_model)
        m_model->setSink(nullptr);
}

void ControllerModelPad::setSink(std::weak_ptr<TouchPadSink> sink)
{
    m_sink = std::make_unique<ControllerModelSink>(std::move(sink));
    if (m_model)
        m_model->setSink(m_sink.get());
}

void ControllerModelPad::releaseAllTouches()
{
    if (m_model)
        m_model->releaseAllTouches();
}

void ControllerModelPad::beginEditing()
{
    if (m_model)
        m_model->beginEditing();
}

bool ControllerModelPad::isEditing() const
{
    return m_model && m_model->isEditing();
}

} // namespace veltrana
