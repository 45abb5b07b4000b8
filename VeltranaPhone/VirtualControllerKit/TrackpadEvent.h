#pragma once

#include <variant>

namespace veltrana {

enum class MouseButton { left, middle, right };

// What the trackpad asks of the game's mouse, in pointer and wheel units (fractional).
struct TrackpadMove
{
    double dx = 0;
    double dy = 0;
    bool operator==(const TrackpadMove &) const = default;
};

// A vertical wheel move, positive for fingers moving down the screen.
struct TrackpadScroll
{
    double delta = 0;
    bool operator==(const TrackpadScroll &) const = default;
};

struct TrackpadButton
{
    MouseButton button = MouseButton::left;
    bool pressed = false;
    bool operator==(const TrackpadButton &) const = default;
};

using TrackpadEvent = std::variant<TrackpadMove, TrackpadScroll, TrackpadButton>;

} // namespace veltrana
