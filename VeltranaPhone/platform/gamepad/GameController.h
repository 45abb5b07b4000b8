#pragma once

#include "VeltranaPhone/platform/gamepad/GameControllerReading.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace veltrana {

// One attached controller, with an extended or only a micro gamepad profile. Reads and player-index changes happen
// on the owning thread of the hub that reported it; setRumble may be called from any thread.
class GameController
{
public:
    virtual ~GameController();

    [[nodiscard]] virtual QString name() const = 0;
    [[nodiscard]] virtual GameControllerKind kind() const = 0;
    [[nodiscard]] virtual GameControllerProfile profile() const = 0;
    // Micro gamepads: whether dpadX/dpadY are touch positions rather than values that snap back
    // to the centre as the finger moves. Extended pads ignore it.
    virtual void setReportsAbsoluteDpadValues(bool absolute) = 0;
    [[nodiscard]] virtual bool hasOptionsButton() const = 0;
    [[nodiscard]] virtual bool hasStickButtons() const = 0;
    // Whether read() reports a touch position (a DualSense or DualShock touchpad).
    [[nodiscard]] virtual bool hasTouchpad() const = 0;
    [[nodiscard]] virtual GameControllerReading read() const = 0;

    [[nodiscard]] virtual bool hasRumble() const = 0;
    // The strength of the low-frequency (left handle, strong) and high-frequency (right handle,
    // weak) motors, 0...65535. Holds until the next call; the device sees it on the owning thread.
    virtual void setRumble(std::uint16_t lowFrequency, std::uint16_t highFrequency) = 0;

    // Player 1...4 lights for slots 0...3; none switches them off.
    virtual void setPlayerIndex(std::optional<int> index) = 0;
    // The light shown now, so that whoever sets it for a while can give it back; none when off
    // or unknown.
    [[nodiscard]] virtual std::optional<int> currentPlayerIndex() const { return std::nullopt; }
};

} // namespace veltrana
