#pragma once

#include <QtGlobal>

namespace veltrana {

// What covers the stream on the stream screen; anything but `none` pauses input to the game.
enum class StreamOverlayState { none, pauseMenu, textEntry };

[[nodiscard]] inline size_t qHash(StreamOverlayState state, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(state), seed);
}

[[nodiscard]] inline bool overlayPausesInput(StreamOverlayState state)
{
    return state != StreamOverlayState::none;
}

} // namespace veltrana
