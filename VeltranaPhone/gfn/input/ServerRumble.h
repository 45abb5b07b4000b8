#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace veltrana {

// One rumble request of the server: the first magnitude drives the weak (right-handle) motor, the
// second the strong (left-handle) one. A standard record's slot may be any 16-bit value; slots
// without haptics are ignored by the sender.
struct ServerRumble
{
    int slot = 0;
    std::uint16_t firstMagnitude = 0;
    std::uint16_t secondMagnitude = 0;

    bool operator==(const ServerRumble &) const = default;
};

// None for anything that is not a well-formed rumble message (the server sends other binary
// messages on the same channel).
[[nodiscard]] std::optional<ServerRumble> parseServerRumbleMessage(const QByteArray &payload);

} // namespace veltrana
