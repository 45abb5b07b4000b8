#pragma once

#include "VeltranaPhone/gfn/stream/GFNStreamController.h"
#include "VeltranaPhone/gfn/input/GamepadSnapshot.h"

#include <QPointer>

#include <cstdint>
#include <memory>
#include <optional>

namespace veltrana {



enum class TouchMouseButton { left, middle, right };

// What the on-screen controller puts out: a whole pad state per change, pointer moves, wheel
// steps and mouse buttons from the trackpad. Called on the main thread.
class TouchPadSink
{
public:
    virtual ~TouchPadSink() = default;
    virtual void sendState(const VirtualGamepadState &state) = 0;
    virtual void movePointer(int dx, int dy) = 0;
    virtual void scrollWheel(int delta) = 0;
    virtual void setMouseButton(TouchMouseButton button, bool pressed) = 0;
};

// The input sender of a running stream, as far as the touch controls drive it.
class StreamPadInput
{
public:
    virtual ~StreamPadInput() = default;
    virtual void handleMouseMove(std::int16_t dx, std::int16_t dy) = 0;
    virtual void handleMouseWheel(std::int16_t delta) = 0;
    virtual void handleMouseButton(bool isDown, std::uint8_t button) = 0;
};

// The stream the touch controls play into: it keeps the virtual pad's last state (so a sender
// made after a reconnect starts from it) and hands it to its input sender when it has one.
class StreamPadTarget
{
public:
    virtual ~StreamPadTarget() = default;
    // Stores the state (none detaches the virtual pad) and passes it to the sender, if any.
    virtual void setVirtualGamepadState(std::optional<VirtualGamepadState> state) = 0;
    // The stream's input sender; none until the input channel is open.
    [[nodiscard]] virtual std::shared_ptr<StreamPadInput> input() = 0;
};

// A GFN stream controller as a pad target; inert once the controller is gone.
class GFNStreamPadTarget : public StreamPadTarget
{
public:
    explicit GFNStreamPadTarget(GFNStreamController *controller);
    void setVirtualGamepadState(std::optional<VirtualGamepadState> state) override;
    [[nodiscard]] std::shared_ptr<StreamPadInput> input() override;

private:
    QPointer<GFNStreamController> m_controller;
};

// Forwards the on-screen controller's output to the stream, fitting pointer and wheel values
// into the signed 16 bits the input protocol carries. Moves, wheel steps and buttons that come
// while there is no sender are dropped; only the pad state is kept, by the stream.
class TouchGamepadBridge : public TouchPadSink
{
public:
    explicit TouchGamepadBridge(std::weak_ptr<StreamPadTarget> target);

    void sendState(const VirtualGamepadState &state) override;
    void movePointer(int dx, int dy) override;
    void scrollWheel(int delta) override;
    void setMouseButton(TouchMouseButton button, bool pressed) override;

    // The protocol's button numbers: left 1, middle 2, right 3.
    [[nodiscard]] static std::uint8_t buttonNumber(TouchMouseButton button);
    [[nodiscard]] static std::int16_t clampToInt16(int value);

private:
    std::weak_ptr<StreamPadTarget> m_target;
};

} // namespace veltrana
