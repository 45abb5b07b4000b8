#pragma once

#include "VeltranaPhone/platform/gamepad/GameController.h"

#include <functional>
#include <memory>
#include <vector>

namespace veltrana {

// The attached controllers and their connect, disconnect and value-changed events. A hub has one
// owning thread: the thread that calls pump(), where every handler runs and every controller is
// read. The input sender pumps its hub on "com.veltrana.input" once per sampler tick.
class GameControllerHub
{
public:
    using ControllerHandler = std::function<void(const std::shared_ptr<GameController> &)>;
    using WakeHandler = std::function<void()>;

    struct Handlers
    {
        ControllerHandler connected;
        ControllerHandler disconnected;
        // Some element of the controller changed since the last pump.
        ControllerHandler valueChanged;
    };

    virtual ~GameControllerHub();

    // Present controllers, in the order they were connected.
    [[nodiscard]] virtual std::vector<std::shared_ptr<GameController>> controllers() const = 0;
    virtual void setHandlers(Handlers handlers) = 0;
    // Takes in the devices' pending events, delivers them to the handlers and hands pending rumble
    // to the devices.
    virtual void pump() = 0;

    // Asks to be woken, from the owning thread's event loop, whenever a pump would find something
    // new on the present controllers, so that an owner at rest need not pump on a timer. An empty
    // handler stops the wakes. Hubs that cannot tell keep the default and are pumped on a timer.
    virtual void setWakeHandler(WakeHandler wake) { (void)wake; }
    // Whether the wake handler covers every present controller (the set changes at pumps).
    [[nodiscard]] virtual bool wakesOnInput() const { return false; }
};

} // namespace veltrana
