/*
 * Runs a small state machine over one pad's button words and decides on each step whether the
 * chord buttons are hidden, replayed or passed through. Idle becomes Pending at the first target
 * button. Pending ends in Consumed once the hold time is met, or hands its buffered states back
 * and goes to PassthroughUntilRelease or Idle. Deadlines are compared only inside update, so the
 * caller has to keep stepping it even while no button changes.
 */
#include "VeltranaPhone/gfn/input/ControllerKeyboardShortcutResolver.h"

namespace veltrana {

bool ShortcutTransitionBuffer::append(std::uint16_t value)
{
    if (count >= capacity)
        return false;
    values[std::size_t(count++)] = value;
    return true;
}

bool ShortcutTransitionBuffer::containsAny(std::uint16_t bits) const
{
    for (int i = 0; i < count; ++i)
        if (values[std::size_t(i)] & bits)
            return true;
    return false;
}

ControllerKeyboardShortcutResolver::ControllerKeyboardShortcutResolver(std::uint16_t targetMask,
                                                                       std::uint64_t holdDurationNanoseconds)
    : m_targetMask(targetMask), m_holdDurationNanoseconds(holdDurationNanoseconds)
{
}

ShortcutResolution ControllerKeyboardShortcutResolver::update(std::uint16_t buttons, std::uint64_t now)
{
    const std::uint16_t T = m_targetMask;
    // The mask drops 0x0400 and 0x0800, so neither bit can spoil a chord. They still reach the
    // game, because hidden is cut from the unmasked word.
    const std::uint16_t eligible = buttons & eligibleButtonMask;
    const std::uint16_t t = eligible & T;
    const std::uint16_t others = eligible & std::uint16_t(~T);
    const std::uint16_t hidden = buttons & std::uint16_t(~T);

    ShortcutResolution r;
    r.forwardedButtons = buttons;

    if (std::holds_alternative<Idle>(m_phase)) {
        // A chord starts only from target buttons alone: with target 0x0030, the word 0x0010
        // starts one and 0x1010 is forwarded as it is.
        if (T == 0 || t == 0 || others != 0)
            return r;
        PendingState pending;
        (void)pending.transitions.append(t);
        pending.lastTargetButtons = t;
        pending.assemblyDeadline = now + assemblyWindowNs;
        if (t == T)
            pending.triggerDeadline = now + m_holdDurationNanoseconds;
        m_phase = pending;
        r.forwardedButtons = hidden;
        r.chordEngaged = t == T;
        return r;
    }
    if (const auto *passthrough = std::get_if<PassthroughUntilRelease>(&m_phase)) {
        r.chordWasComplete = passthrough->chordWasComplete;
        if (t == 0)
            m_phase = Idle{};
        return r;
    }
    if (std::holds_alternative<Consumed>(m_phase)) {
        r.forwardedButtons = hidden;
        r.chordEngaged = true;
        if (t == 0)
            m_phase = Idle{};
        return r;
    }

    PendingState pending = std::get<PendingState>(m_phase);
    // Forwarded buttons stay at the full live word here, so the game gets the replay and then the
    // present state.
    const auto handBack = [&](bool wasComplete) {
        r.transitions = pending.transitions;
        r.chordWasComplete = wasComplete;
        if (t != 0)
            m_phase = PassthroughUntilRelease{wasComplete};
        else
            m_phase = Idle{};
        return r;
    };
    const bool complete = pending.triggerDeadline.has_value();

    if (t != pending.lastTargetButtons) {
        if (!pending.transitions.append(t))
            return handBack(complete); // too busy to be a chord
        pending.lastTargetButtons = t;
    }
    if (others != 0)
        return handBack(complete);

    if (!complete) {
        // Completion is tested before the assembly deadline, so a last button that shows up on the
        // very step that reaches the deadline still completes the chord.
        if (t == T) {
            pending.triggerDeadline = now + m_holdDurationNanoseconds;
            r.chordEngaged = true;
        } else if (t == 0) {
            r.transitions = pending.transitions;
            m_phase = Idle{};
            return r;
        } else if (now >= pending.assemblyDeadline) {
            r.transitions = pending.transitions;
            m_phase = PassthroughUntilRelease{false};
            return r;
        }
        m_phase = pending;
        r.forwardedButtons = hidden;
        return r;
    }

    if (t != T)
        return handBack(true); // let go before the hold time
    r.forwardedButtons = hidden;
    r.chordEngaged = true;
    // The phase changes to Consumed on the step that fires, which keeps triggered true for one
    // step only.
    if (now >= *pending.triggerDeadline) {
        m_phase = Consumed{};
        r.triggered = true;
        return r;
    }
    m_phase = pending;
    return r;
}

} // namespace veltrana
