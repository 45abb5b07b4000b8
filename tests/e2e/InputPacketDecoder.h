#pragma once

#include "VeltranaPhone/gfn/input/GamepadSnapshot.h"

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace veltrana::e2e {

// One input packet as the game server reads it back, written from the wire format rather than
// from our encoder, so that a fault in the encoder shows as a difference here.
struct DecodedInputPacket
{
    enum class Kind { heartbeat, keyDown, keyUp, mouseMove, mouseButtonDown, mouseButtonUp, mouseWheel,
                      hapticsFlag, gamepad, sonyReport, sonyConnection };

    Kind kind = Kind::heartbeat;
    bool wrapped = false; // carried the header of protocol version 3 and later
    std::uint64_t headerTimestamp = 0;
    // The gamepad-sequence header's values.
    std::optional<int> headerSlot;
    std::optional<std::uint16_t> sequence;
    // Standard gamepad snapshot: its slot, the fields, and the body's own timestamp.
    int slot = 0;
    GamepadSnapshot gamepad;
    std::uint64_t bodyTimestamp = 0;
    // Mouse move, button and wheel.
    std::int16_t dx = 0;
    std::int16_t dy = 0;
    std::uint8_t button = 0;
    std::int16_t wheel = 0;

    bool operator==(const DecodedInputPacket &) const = default;
};

// Nothing for a packet that breaks the format: a short body, a header whose length disagrees
// with the body, a gamepad snapshot whose fixed bytes are wrong, an unknown message type.
[[nodiscard]] std::optional<DecodedInputPacket> decodeInputPacket(const QByteArray &bytes);

} // namespace veltrana::e2e
