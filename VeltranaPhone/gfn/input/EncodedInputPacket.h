#pragma once

#include "VeltranaPhone/gfn/input/InputPacketCategory.h"

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace veltrana {

// One pooled input message. The buffer is fixed for the packet's life so that steady-state input
// allocates nothing; 96 bytes hold the largest message (83 bytes) with room to spare.
class EncodedInputPacket
{
public:
    static constexpr std::size_t capacity = 96;

    std::array<std::uint8_t, capacity> storage{};
    std::size_t count = 0;
    InputPacketCategory category = InputPacketCategory::heartbeat;
    // Monotonic uptime in nanoseconds when the packet was filled.
    std::uint64_t generatedAt = 0;
    // Set only for gamepad snapshots.
    std::optional<int> gamepadSlot;
    // A waiting snapshot that a newer one of the same slot may replace under back-pressure.
    bool isReplaceableGamepadSnapshot = false;

    // The valid bytes, copied (for the data channel and for tests).
    [[nodiscard]] QByteArray bytes() const
    {
        return QByteArray(reinterpret_cast<const char *>(storage.data()), qsizetype(count));
    }
};

// The outcome of one submitted packet, reported by the sink exactly once.
enum class InputSendDisposition { accepted, channelUnavailable, rejected, superseded };

} // namespace veltrana
