#pragma once

#include "VeltranaPhone/gfn/input/KeyboardReplayEvent.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace veltrana {

// Turns a text into the key strokes a person would type on the server's keyboard layout:
// en-us, en-gb, de-de or fr-fr. Shifted characters get Left Shift, AltGr characters Right Alt,
// dead-key accents are typed as the accent and Space.
class KeyboardReplayPlanner
{
public:
    static constexpr qsizetype maximumUtf8Bytes = 1024;
    static constexpr std::size_t maximumEvents = 256;

    // The events, or unsupportedKeyboardLayout / tooLong / unsupportedCharacters. The layout is
    // checked first, then the length, then each character in order.
    using Plan = std::variant<std::vector<KeyboardReplayEvent>, ControllerTextEntrySubmissionResult>;
    [[nodiscard]] static Plan plan(const QString &text, const QString &layout, bool appendEnter);

    KeyboardReplayPlanner() = delete;

private:
    enum class Layout { enUS, enGB, deDE, frFR };
    // Option set: shift 1, altGraph 2.
    struct Modifiers
    {
        static constexpr std::uint8_t shift = 1;
        static constexpr std::uint8_t altGraph = 2;
    };
    struct Stroke
    {
        int usage = 0;
        std::uint8_t modifiers = 0;
    };

    [[nodiscard]] static std::optional<Layout> layoutOf(const QString &layout);
    // Up to two strokes (a dead key and Space); empty when the layout cannot type the character.
    [[nodiscard]] static std::vector<Stroke> strokes(const QString &character, Layout layout);
    [[nodiscard]] static std::optional<Stroke> letterStroke(char16_t c, Layout layout);
    [[nodiscard]] static bool appendStroke(Stroke stroke, std::vector<KeyboardReplayEvent> &events);
};

} // namespace veltrana
