#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

namespace veltrana {

// Button words held back while a chord was assembling, to be replayed to the game in order.
struct ShortcutTransitionBuffer
{
    static constexpr int capacity = 8;

    std::array<std::uint16_t, capacity> values{};
    int count = 0;

    // False when all eight places are taken.
    [[nodiscard]] bool append(std::uint16_t value);
    [[nodiscard]] bool containsAny(std::uint16_t bits) const;

    bool operator==(const ShortcutTransitionBuffer &) const = default;
};

// One step of a resolver.
struct ShortcutResolution
{
    // The button word to show the game.
    std::uint16_t forwardedButtons = 0;
    // The complete chord is being held as a shortcut.
    bool chordEngaged = false;
    // Held-back button states to replay now (count 0: none).
    ShortcutTransitionBuffer transitions;
    // The shortcut fires now.
    bool triggered = false;
    // The chord being abandoned had been complete.
    bool chordWasComplete = false;
};

// Tells, per controller slot, a held text-entry chord apart from the game's own use of its
// buttons. The chord must come together within 250 ms of its first button, with no other eligible
// button, and then be held for the hold time; it fires once and its buttons stay hidden until all
// of them are let go. Whatever was held back from a chord that did not happen is handed back.
class ControllerKeyboardShortcutResolver
{
public:
    // Every bit but the two that physical pads do not produce.
    static constexpr std::uint16_t eligibleButtonMask = 0xF3FF;
    static constexpr std::uint64_t assemblyWindowNs = 250'000'000;

    struct PendingState
    {
        ShortcutTransitionBuffer transitions;
        std::uint16_t lastTargetButtons = 0;
        std::uint64_t assemblyDeadline = 0;
        std::optional<std::uint64_t> triggerDeadline;
    };
    struct PassthroughUntilRelease
    {
        bool chordWasComplete = false;
    };
    struct Idle
    {
    };
    struct Consumed
    {
    };
    using Phase = std::variant<Idle, PendingState, PassthroughUntilRelease, Consumed>;

    ControllerKeyboardShortcutResolver(std::uint16_t targetMask, std::uint64_t holdDurationNanoseconds);

    // `now` is monotonic uptime in nanoseconds.
    [[nodiscard]] ShortcutResolution update(std::uint16_t buttons, std::uint64_t now);

    [[nodiscard]] const Phase &phase() const { return m_phase; }
    [[nodiscard]] std::uint16_t targetMask() const { return m_targetMask; }

private:
    std::uint16_t m_targetMask;
    std::uint64_t m_holdDurationNanoseconds;
    Phase m_phase = Idle{};
};

} // namespace veltrana
