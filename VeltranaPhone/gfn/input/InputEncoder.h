#pragma once

#include "VeltranaPhone/gfn/input/EncodedInputPacket.h"
#include "VeltranaPhone/gfn/input/GamepadSnapshot.h"

#include <cstdint>
#include <functional>
#include <map>

namespace veltrana {

// Writes every GFN input message into a pooled packet, byte for byte. From protocol version 3 on
// every message but the heartbeat is wrapped in a header that carries a big-endian microsecond
// timestamp; inside one message the byte order changes from field to field, as the server reads it.
// Owned by one InputSender and used only on its input queue.
class InputEncoder
{
public:
    using TimestampProvider = std::function<std::uint64_t()>;

    // Microseconds since 1970-01-01 UTC from the wall clock.
    [[nodiscard]] static std::uint64_t wallClockMicroseconds();

    explicit InputEncoder(TimestampProvider timestampProvider = &InputEncoder::wallClockMicroseconds);

    [[nodiscard]] int protocolVersion() const { return m_protocolVersion; }
    void setProtocolVersion(int version) { m_protocolVersion = version; }

    [[nodiscard]] std::uint64_t timestamp() const { return m_timestampProvider(); }
    // The slot's sequence number (1 for a new slot), advancing it with 16-bit wrap-around.
    [[nodiscard]] std::uint16_t nextSequence(int slot);

    void encodeHeartbeat(EncodedInputPacket &packet) const;
    void encodeHapticsFlag(bool enabled, EncodedInputPacket &packet) const;
    void encodeMouseMove(std::int16_t dx, std::int16_t dy, EncodedInputPacket &packet) const;
    void encodeMouseButton(bool isDown, std::uint8_t button, EncodedInputPacket &packet) const;
    void encodeMouseWheel(std::int16_t delta, EncodedInputPacket &packet) const;
    void encodeSonyConnection(int slot, bool attached, EncodedInputPacket &packet) const;
    void encodeKey(bool isDown, std::uint16_t virtualKey, std::uint16_t scanCode,
                   std::uint16_t modifiers, EncodedInputPacket &packet) const;
    // The Sony-style report when `sony`, else the standard snapshot (which advances the slot's
    // sequence under protocol version 3 and later).
    void encodeGamepad(const GamepadSnapshot &snapshot, int slot, bool sony,
                       EncodedInputPacket &packet);

private:
    [[nodiscard]] bool wrapped() const { return m_protocolVersion > 2; }

    TimestampProvider m_timestampProvider;
    int m_protocolVersion = 2;
    std::map<int, std::uint16_t> m_gamepadSequence;
};

// Hat value 0...8 of the d-pad bits; up wins over down and right over left.
[[nodiscard]] std::uint8_t dpadHatValue(std::uint16_t buttons);

// The Sony attach/detach body: bytes 0, 4, 5 and 9 of a buffer of at least 10 bytes that the
// caller has cleared. `slot` must be 0...3.
void writeSonyGamepadConnectionPayload(int slot, bool attached, std::uint8_t *buffer);

} // namespace veltrana
