#pragma once

#include "VeltranaPhone/platform/gamepad/GameController.h"

#include <SDL.h>

#include <cstdint>
#include <mutex>

namespace veltrana {

// A controller opened through SDL's GameController API. Owned by SDLGameControllerHub, which
// closes it on disconnect; every SDL call but the rumble request's bookkeeping happens on the
// hub's owning thread.
class SDLGameController : public GameController
{
public:
    explicit SDLGameController(SDL_GameController *controller);
    ~SDLGameController() override;
    SDLGameController(const SDLGameController &) = delete;
    SDLGameController &operator=(const SDLGameController &) = delete;

    [[nodiscard]] SDL_JoystickID instanceId() const { return m_instanceId; }

    [[nodiscard]] QString name() const override { return m_name; }
    [[nodiscard]] GameControllerKind kind() const override { return m_kind; }
    // SDL maps every controller onto a full pad.
    [[nodiscard]] GameControllerProfile profile() const override { return GameControllerProfile::extended; }
    void setReportsAbsoluteDpadValues(bool) override {}
    [[nodiscard]] bool hasOptionsButton() const override;
    [[nodiscard]] bool hasStickButtons() const override;
    [[nodiscard]] bool hasTouchpad() const override;
    [[nodiscard]] GameControllerReading read() const override;

    // SDL's finger on the first touchpad (state 1 while touching; 0...1 from the top left) in our
    // reading's units.
    struct TouchpadPosition
    {
        float x = 0;
        float y = 0;
    };
    [[nodiscard]] static TouchpadPosition touchpadPosition(Uint8 state, float x, float y);
    [[nodiscard]] bool hasRumble() const override;
    void setRumble(std::uint16_t lowFrequency, std::uint16_t highFrequency) override;
    void setPlayerIndex(std::optional<int> index) override;
    [[nodiscard]] std::optional<int> currentPlayerIndex() const override;

    // Owning thread: hands a changed rumble request to SDL, and renews a running one before SDL's
    // own duration cap would end it.
    void applyPendingRumble();

private:
    struct Rumble
    {
        std::uint16_t low = 0;
        std::uint16_t high = 0;
        bool operator==(const Rumble &) const = default;
    };

    SDL_GameController *m_controller;
    SDL_JoystickID m_instanceId;
    QString m_name;
    GameControllerKind m_kind;

    std::mutex m_rumbleLock;
    Rumble m_requested; // guarded by m_rumbleLock
    Rumble m_applied;
    std::uint64_t m_appliedAtMs = 0;
};

} // namespace veltrana
