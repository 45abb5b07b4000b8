#pragma once

#include "VeltranaPhone/platform/gamepad/GameControllerHub.h"
#include "VeltranaPhone/platform/gamepad/SDLGameController.h"

#include <QMetaObject>
#include <QString>

#include <map>
#include <memory>
#include <vector>

namespace veltrana {

class ControllerDeviceWatch;

// Controllers from SDL2's GameController API. Construction initialises SDL's joystick and game
// controller subsystems (throws GamepadError when that fails) and opens the controllers already
// present; everything after construction, including SDL's event pump, belongs to one thread, the
// one that calls pump(). With a wake handler, the hub watches its controllers' device nodes (and
// the announcements of virtual ones, see VirtualControllerInput) on that thread's event loop.
class SDLGameControllerHub : public GameControllerHub
{
public:
    SDLGameControllerHub();
    ~SDLGameControllerHub() override;
    SDLGameControllerHub(const SDLGameControllerHub &) = delete;
    SDLGameControllerHub &operator=(const SDLGameControllerHub &) = delete;

    [[nodiscard]] std::vector<std::shared_ptr<GameController>> controllers() const override;
    void setHandlers(Handlers handlers) override { m_handlers = std::move(handlers); }
    void pump() override;
    void setWakeHandler(WakeHandler wake) override;
    [[nodiscard]] bool wakesOnInput() const override { return m_deviceWatch && m_everyOneWatched; }

private:
    std::shared_ptr<SDLGameController> open(int deviceIndex);
    void watchDevices();
    [[nodiscard]] std::shared_ptr<SDLGameController> find(SDL_JoystickID instanceId) const;

    Handlers m_handlers;
    std::vector<std::shared_ptr<SDLGameController>> m_controllers;
    // The device path of each open controller but the virtual ones, by instance id.
    std::map<int, QString> m_devicePaths;
    WakeHandler m_wake;
    std::unique_ptr<ControllerDeviceWatch> m_deviceWatch;
    QMetaObject::Connection m_virtualInput;
    bool m_everyOneWatched = false;
};

} // namespace veltrana
