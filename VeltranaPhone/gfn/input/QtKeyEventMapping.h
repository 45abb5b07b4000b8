#pragma once

#include <Qt>

#include <cstdint>
#include <optional>

namespace veltrana {

// A Qt key event as the input sender takes it: a HID keyboard usage and the platform's modifier
// flags (keyModifierFlag).
struct MappedKeyEvent
{
    int usage = 0;
    std::int64_t modifierFlags = 0;

    bool operator==(const MappedKeyEvent &) const = default;
};

// The HID usage of a Linux evdev key code (KEY_*); none for keys the server has no code for.
[[nodiscard]] std::optional<int> hidUsageForEvdevCode(std::uint32_t evdevCode);

// The position-based usage of a Qt key event. On X11 and Wayland the native scan code is the XKB
// key code, evdev + 8, which names the physical key whatever the local layout: the server applies
// its own layout. Synthesised events carry no scan code; for those the Qt key is used for the keys
// that have one unambiguous position.
[[nodiscard]] std::optional<MappedKeyEvent> mapQtKeyEvent(std::uint32_t nativeScanCode, int qtKey,
                                                         Qt::KeyboardModifiers modifiers);

[[nodiscard]] std::int64_t keyModifierFlagsFromQt(Qt::KeyboardModifiers modifiers);

// GFN mouse button numbers (1 left, 2 middle, 3 right); none for other buttons.
[[nodiscard]] std::optional<std::uint8_t> gfnMouseButtonFromQt(Qt::MouseButton button);

} // namespace veltrana
