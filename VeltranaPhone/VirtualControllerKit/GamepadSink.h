#pragma once

#include "VeltranaPhone/VirtualControllerKit/GamepadState.h"
#include "VeltranaPhone/VirtualControllerKit/TrackpadEvent.h"

#include <QObject>

namespace veltrana {

// Where the on-screen controller's output goes (the stream's gamepad bridge). The controller
// model holds its sink weakly (a QPointer), so a sink is a QObject; values arrive unclamped and
// the sink fits them to its wire ranges.
class GamepadSink : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The complete pad state; sent only when it differs from the one sent before.
    virtual void sendState(const GamepadState &state) = 0;
    // A relative move in whole pointer units.
    virtual void movePointer(int dx, int dy) = 0;
    virtual void scrollWheel(int delta) = 0;
    virtual void setMouseButton(MouseButton button, bool pressed) = 0;
};

} // namespace veltrana
