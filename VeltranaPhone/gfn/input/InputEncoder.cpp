/*
 * Builds each input message in place in a pooled packet. An encode method clears the message's
 * bytes, writes a header when the protocol version asks for one, and fills fields at fixed offsets
 * from the body start, so a byte it does not set goes out as 0. The protocol version must be set
 * before encoding, since it decides the header. The only state that encoding changes is the
 * sequence number per gamepad slot.
 */
#include "VeltranaPhone/gfn/input/InputEncoder.h"

#include <chrono>
#include <cstring>

namespace veltrana {

namespace {

// Lowest byte first: 0x1234 with size 2 is written as 34 12. Bytes of the value beyond size are
// dropped.
void putLE(std::uint8_t *at, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        at[i] = std::uint8_t(value >> (8 * i));
}

// Highest byte first: 0x1234 with size 2 is written as 12 34.
void putBE(std::uint8_t *at, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        at[i] = std::uint8_t(value >> (8 * (size - 1 - i)));
}

// Clears the whole message and returns where its body starts.
std::uint8_t *begin(EncodedInputPacket &packet, std::size_t total)
{
    // Only total bytes are cleared, so a reused packet may keep old bytes after them; count marks
    // where the valid ones end. The total must not exceed the packet's capacity.
    std::memset(packet.storage.data(), 0, total);
    packet.count = total;
    return packet.storage.data();
}

// One lead byte, eight timestamp bytes and one tag byte.
constexpr std::size_t plainHeaderSize = 10;
constexpr std::size_t lengthHeaderSize = 12;
// The ten bytes of lead, timestamp and tag, then slot (1), sequence (2), a second tag (1) and body
// length (2).
constexpr std::size_t sequenceHeaderSize = 16;

void writePlainHeader(std::uint8_t *at, std::uint64_t timestamp)
{
    at[0] = 0x23;
    putBE(at + 1, timestamp, 8);
    at[9] = 0x22;
}

// The length counts the body alone, without these twelve bytes.
void writeLengthHeader(std::uint8_t *at, std::uint64_t timestamp, std::uint16_t length)
{
    at[0] = 0x23;
    putBE(at + 1, timestamp, 8);
    at[9] = 0x21;
    putBE(at + 10, length, 2);
}

// Keyboard, mouse-button and haptics-style messages: plain header or none.
std::uint8_t *beginPlain(EncodedInputPacket &packet, std::size_t bodySize, bool wrapped,
                         std::uint64_t timestamp)
{
    std::uint8_t *out = begin(packet, bodySize + (wrapped ? plainHeaderSize : 0));
    if (!wrapped)
        return out;
    writePlainHeader(out, timestamp);
    // Callers get the body start either way, so their field offsets are the same with and without
    // a header.
    return out + plainHeaderSize;
}

} // namespace

std::uint64_t InputEncoder::wallClockMicroseconds()
{
    // The system clock counts in nanoseconds here: packets sent within one millisecond still get
    // distinct, ordered timestamps.
    const double seconds =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return std::uint64_t(seconds * 1'000'000.0);
}

InputEncoder::InputEncoder(TimestampProvider timestampProvider)
    : m_timestampProvider(std::move(timestampProvider))
{
}

std::uint16_t InputEncoder::nextSequence(int slot)
{
    // An existing entry is left as it is, and entries are never removed, so a slot that is used
    // again later carries on its count. After 65535 comes 0.
    auto [it, inserted] = m_gamepadSequence.try_emplace(slot, std::uint16_t(1));
    const std::uint16_t value = it->second;
    it->second = std::uint16_t(value + 1);
    return value;
}

void InputEncoder::encodeHeartbeat(EncodedInputPacket &packet) const
{
    // The heartbeat has no header under any protocol version.
    std::uint8_t *out = begin(packet, 4);
    putLE(out, 2, 4);
}

void InputEncoder::encodeHapticsFlag(bool enabled, EncodedInputPacket &packet) const
{
    // This body has no time field, so the clock is read only when a header needs it.
    const std::uint64_t ts = wrapped() ? timestamp() : 0;
    std::uint8_t *out = beginPlain(packet, 6, wrapped(), ts);
    out[0] = 13;
    out[5] = enabled ? 1 : 0;
}

void InputEncoder::encodeMouseMove(std::int16_t dx, std::int16_t dy, EncodedInputPacket &packet) const
{
    // Read once, so that the header and the body carry the same time.
    const std::uint64_t ts = timestamp();
    constexpr std::uint16_t bodySize = 22;
    std::uint8_t *out = begin(packet, bodySize + (wrapped() ? lengthHeaderSize : 0));
    if (wrapped()) {
        writeLengthHeader(out, ts, bodySize);
        out += lengthHeaderSize;
    }
    putLE(out, 7, 4);
    // Negative deltas go out in two's complement: -2 becomes FF FE.
    putBE(out + 4, std::uint16_t(dx), 2);
    putBE(out + 6, std::uint16_t(dy), 2);
    putBE(out + 14, ts, 8);
}

void InputEncoder::encodeMouseButton(bool isDown, std::uint8_t button, EncodedInputPacket &packet) const
{
    const std::uint64_t ts = timestamp();
    std::uint8_t *out = beginPlain(packet, 18, wrapped(), ts);
    out[0] = isDown ? 8 : 9;
    out[4] = button;
    putBE(out + 10, ts, 8);
}

void InputEncoder::encodeMouseWheel(std::int16_t delta, EncodedInputPacket &packet) const
{
    const std::uint64_t ts = timestamp();
    // The wheel takes the plain header although it is as long as the mouse move.
    std::uint8_t *out = beginPlain(packet, 22, wrapped(), ts);
    putLE(out, 10, 4);
    putBE(out + 6, std::uint16_t(delta), 2);
    putBE(out + 14, ts, 8);
}

void InputEncoder::encodeSonyConnection(int slot, bool attached, EncodedInputPacket &packet) const
{
    const std::uint64_t ts = wrapped() ? timestamp() : 0;
    std::uint8_t *out = beginPlain(packet, 10, wrapped(), ts);
    // The payload writer sets just four bytes and relies on beginPlain having cleared the rest.
    writeSonyGamepadConnectionPayload(slot, attached, out);
}

void InputEncoder::encodeKey(bool isDown, std::uint16_t virtualKey, std::uint16_t scanCode,
                             std::uint16_t modifiers, EncodedInputPacket &packet) const
{
    const std::uint64_t ts = timestamp();
    std::uint8_t *out = beginPlain(packet, 18, wrapped(), ts);
    out[0] = isDown ? 3 : 4;
    putBE(out + 4, virtualKey, 2);
    putBE(out + 6, modifiers, 2);
    putBE(out + 8, scanCode, 2);
    putBE(out + 10, ts, 8);
}

void InputEncoder::encodeGamepad(const GamepadSnapshot &s, int slot, bool sony,
                                 EncodedInputPacket &packet)
{
    if (sony) {
        // With the length header this makes 71 + 12 = 83 bytes. This branch uses neither the
        // slot's sequence number nor the snapshot's bitmap.
        constexpr std::uint16_t bodySize = 71;
        std::uint8_t *out = begin(packet, bodySize + (wrapped() ? lengthHeaderSize : 0));
        if (wrapped()) {
            writeLengthHeader(out, timestamp(), bodySize);
            out += lengthHeaderSize;
        }
        // Maps the signed range onto one byte: -32768 gives 0, 0 gives 127 and 32767 gives 255.
        // The product is at most 255 * 65535, which fits an int.
        const auto stickX = [](std::int16_t x) { return std::uint8_t((255 * (int(x) + 32768)) / 65535); };
        // The vertical axis is turned round: 32767 gives 0, 0 gives 127 and -32768 gives 255.
        const auto stickY = [](std::int16_t y) { return std::uint8_t((32768 - int(y)) / 257); };
        const auto bit = [&](std::uint16_t mask, std::uint8_t value) {
            return std::uint8_t((s.buttons & mask) ? value : 0);
        };
        out[0] = 17;
        out[4] = std::uint8_t(slot + 6);
        out[5] = 4;
        out[7] = 1;
        out[8] = stickX(s.leftStickX);
        out[9] = stickY(s.leftStickY);
        out[10] = stickX(s.rightStickX);
        out[11] = stickY(s.rightStickY);
        // The hat value, 0 to 8, fills the low four bits and the face buttons the high four. A pad
        // at rest gives 0x08, and up with the a button gives 0x20.
        out[12] = std::uint8_t(dpadHatValue(s.buttons) | bit(gamepadButton::x, 0x10)
                               | bit(gamepadButton::a, 0x20) | bit(gamepadButton::b, 0x40)
                               | bit(gamepadButton::y, 0x80));
        // A trigger sets its bit here at any value above 0, and its analogue value follows in byte
        // 15 or 16.
        out[13] = std::uint8_t(bit(gamepadButton::leftShoulder, 0x01)
                               | bit(gamepadButton::rightShoulder, 0x02)
                               | (s.leftTrigger > 0 ? 0x04 : 0) | (s.rightTrigger > 0 ? 0x08 : 0)
                               | bit(gamepadButton::options, 0x10) | bit(gamepadButton::menu, 0x20)
                               | bit(gamepadButton::leftThumb, 0x40)
                               | bit(gamepadButton::rightThumb, 0x80));
        out[14] = bit(gamepadButton::guide, 0x01);
        out[15] = s.leftTrigger;
        out[16] = s.rightTrigger;
        out[37] = 0x0B;
        return;
    }

    // The standard snapshot always carries its timestamp, little-endian, in the body.
    const std::uint64_t ts = timestamp();
    constexpr std::uint16_t bodySize = 38;
    std::uint8_t *out = begin(packet, bodySize + (wrapped() ? sequenceHeaderSize : 0));
    if (wrapped()) {
        out[0] = 0x23;
        putBE(out + 1, ts, 8);
        out[9] = 0x26;
        out[10] = std::uint8_t(slot);
        // The sequence advances only in this branch, so snapshots without a header use up no
        // numbers.
        putBE(out + 11, nextSequence(slot), 2);
        out[13] = 0x21;
        putBE(out + 14, bodySize, 2);
        out += sequenceHeaderSize;
    }
    putLE(out, 12, 4);
    putLE(out + 4, 26, 2);
    // The body keeps the low two bits of the slot, while the header byte above takes the slot's
    // low eight.
    out[6] = std::uint8_t(slot & 3);
    putLE(out + 8, s.bitmap, 2);
    putLE(out + 10, 20, 2);
    putLE(out + 12, s.buttons, 2);
    out[14] = s.leftTrigger;
    out[15] = s.rightTrigger;
    putLE(out + 16, std::uint16_t(s.leftStickX), 2);
    putLE(out + 18, std::uint16_t(s.leftStickY), 2);
    putLE(out + 20, std::uint16_t(s.rightStickX), 2);
    putLE(out + 22, std::uint16_t(s.rightStickY), 2);
    out[26] = 0x55;
    putLE(out + 30, ts, 8);
}

// Opposite directions are settled first, so the cases below see at most one vertical and one
// horizontal. Values run clockwise from up at 0, with 8 for none: up, down and right together
// count as up and right and give 1.
std::uint8_t dpadHatValue(std::uint16_t buttons)
{
    const bool up = buttons & gamepadButton::dpadUp;
    const bool down = !up && (buttons & gamepadButton::dpadDown);
    const bool right = buttons & gamepadButton::dpadRight;
    const bool left = !right && (buttons & gamepadButton::dpadLeft);
    if (up)
        return right ? 1 : left ? 7 : 0;
    if (down)
        return right ? 3 : left ? 5 : 4;
    if (right)
        return 2;
    if (left)
        return 6;
    return 8;
}

void writeSonyGamepadConnectionPayload(int slot, bool attached, std::uint8_t *buffer)
{
    buffer[0] = 18;
    // The same slot + 6 number as in byte 4 of the Sony report, so both messages name one pad
    // alike: slot 2 gives 8.
    buffer[4] = std::uint8_t(slot + 6);
    buffer[5] = attached ? 1 : 3;
    buffer[9] = 1;
}

} // namespace veltrana
