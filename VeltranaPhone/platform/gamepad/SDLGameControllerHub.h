#pragma once

#include "VeltranaPhone/platform/gamepad/GameControllerHub.h"
#include "VeltranaPhone/platform/gamepad/SDLGameController.h"

#include <memory>
#include <vector>

namespace veltrana {

// Controllers from SDL2's GameController API. Construction initialises SDL's joystick and game
// controller subsystems (throws GamepadError when that fails) and opens the controllers already
// present; everything after construction, including SDL's event pump, belongs to one thread, the
// one that calls pump().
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

private:
    std::shared_ptr<SDLGameController> open(int deviceIndex);
    [[nodiscard]] std::shared_ptr<SDLGameController> find(SDL_JoystickID instanceId) const;

    Handlers m_handlers;
    std::vector<std::shared_ptr<SDLGameController>> m_controllers;
};

} // namespace veltrana
