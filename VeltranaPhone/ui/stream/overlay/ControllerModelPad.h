#pragma once

#include "VeltranaPhone/VirtualControllerKit/GamepadSink.h"
#include "VeltranaPhone/VirtualControllerUI/ControllerModel.h"
#include "VeltranaPhone/ui/stream/overlay/StreamTouchControlsModel.h"

#include <QPointer>

#include <memory>

namespace veltrana {

// The virtual controller's output handed on to the touch controls' bridge; inert once the
// bridge is gone.
class ControllerModelSink : public GamepadSink
{
    Q_OBJECT

public:
    explicit ControllerModelSink(std::weak_ptr<TouchPadSink> sink, QObject *parent = nullptr);

    void sendState(const GamepadState &state) override;
    void movePointer(int dx, int dy) override;
    void scrollWheel(int delta) override;
    void setMouseButton(MouseButton button, bool pressed) override;

private:
    std::weak_ptr<TouchPadSink> m_sink;
};

// The virtual controller's model as the touch controls drive it.
class ControllerModelPad : public TouchPadController
{
public:
    explicit ControllerModelPad(ControllerModel *model);
    ~ControllerModelPad() override;

    void setSink(std::weak_ptr<TouchPadSink> sink) override;
    void releaseAllTouches() override;
    void beginEditing() override;
    [[nodiscard]] bool isEditing() const override;

private:
    QPointer<ControllerModel> m_model;
    // The model holds its sink weakly; this keeps it for as long as the touch controls show.
    std::unique_ptr<ControllerModelSink> m_sink;
};

} // namespace veltrana
