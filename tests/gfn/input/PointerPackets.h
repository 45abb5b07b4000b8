#pragma once

#include "HexBytes.h"
#include "RecordingDataChannelSink.h"

#include <utility>
#include <vector>

namespace veltrana::test {

using PointerMoves = std::vector<std::pair<int, int>>;
// (8 for down or 9 for up, button number)
using MouseButtonEdges = std::vector<std::pair<int, int>>;

// The (dx, dy) of every relative mouse-move packet sent, version-2 layout.
inline PointerMoves movesOf(const RecordingDataChannelSink &sink)
{
    PointerMoves moves;
    for (const auto &s : sink.sent(InputPacketCategory::mouseMove))
        moves.emplace_back(std::int16_t(be16(s.bytes, 4)), std::int16_t(be16(s.bytes, 6)));
    return moves;
}

inline MouseButtonEdges buttonEdgesOf(const RecordingDataChannelSink &sink)
{
    MouseButtonEdges edges;
    for (const auto &s : sink.sent(InputPacketCategory::mouseButton))
        edges.emplace_back(s.bytes[0], s.bytes[4]);
    return edges;
}

} // namespace veltrana::test
