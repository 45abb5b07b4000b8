/*
 * Picks shortcuts out of controller buttons and forwards the rest to the game.
 * handleControllerChange reacts to edges, while processExtendedController also runs from a tick,
 * which counts how long buttons are held. The overlay button is withheld until its press is
 * decided: a long hold toggles the menu, a short one is replayed to the game as a tap. Presses,
 * hold counts and chord resolvers are kept per slot until they end or forgetShortcutState drops
 * them.
 */
#include "VeltranaPhone/gfn/input/InputSender.h"

#include "VeltranaPhone/gfn/input/MainThread.h"

namespace veltrana {

void InputSender::setMenuToggleHandler(std::function<void()> handler)
{
    post([this, handler = std::move(handler)]() mutable { m_menuToggleHandler = std::move(handler); });
}

void InputSender::setControllerKeyboardShortcutHandler(std::function<void()> handler)
{
    post([this, handler = std::move(handler)]() mutable {
        m_controllerKeyboardShortcutHandler = std::move(handler);
    });
}

std::uint16_t InputSender::overlayBit() const
{
    return m_overlayTriggerButton == OverlayTriggerButton::options ? gamepadButton::options : gamepadButton::menu;
}

// The counterpart of overlayBit: whichever of the two buttons is not the overlay trigger, so one
// button never has both roles.
std::uint16_t InputSender::steamBit() const
{
    return m_overlayTriggerButton == OverlayTriggerButton::options ? gamepadButton::menu : gamepadButton::options;
}

ShortcutResolution InputSender::resolveKeyboardShortcut(std::uint16_t buttons, int slot, std::uint64_t t)
{
    // A slot's resolver is built on first use from the trigger mask and delay of that moment; an
    // existing one is used as it is. The delay goes from milliseconds to nanoseconds, so 50
    // becomes 50'000'000.
    auto it = m_keyboardShortcutResolvers.find(slot);
    if (it == m_keyboardShortcutResolvers.end())
        it = m_keyboardShortcutResolvers
                 .emplace(slot, ControllerKeyboardShortcutResolver(
                                    m_textInputTriggerMask, std::uint64_t(m_textInputTriggerDelayMs) * 1'000'000))
                 .first;
    const ShortcutResolution r = it->second.update(buttons, t);
    if (r.triggered)
        triggerControllerKeyboardShortcut();
    return r;
}

void InputSender::setControllerInterfaceHandler(std::function<void(std::uint16_t)> handler)
{
    post([this, handler = std::move(handler)]() mutable { m_controllerInterfaceHandler = std::move(handler); });
}

void InputSender::followInterfaceButtons(const std::shared_ptr<GameController> &controller)
{
    if (!slotOf(controller))
        return;
    const std::uint16_t buttons = readController(controller).buttons;
    // The first reading of a controller is only stored, so buttons already down at that point do
    // not count as pressed.
    const auto [entry, fresh] = m_interfaceButtons.try_emplace(controller.get(), buttons);
    // Keeps the bits that are set now and were not before: going from 0b0011 to 0b0110 reports
    // 0b0100. Releases report nothing.
    const std::uint16_t pressed = fresh ? 0 : std::uint16_t(buttons & ~entry->second);
    entry->second = buttons;
    if (pressed && m_controllerInterfaceHandler)
        postToMainThread([handler = m_controllerInterfaceHandler, pressed] { handler(pressed); });
}

void InputSender::handleControllerChange(const std::shared_ptr<GameController> &controller)
{
    if (!m_isRunning)
        return;
    // While paused, buttons go to the interface handler and neither shortcuts nor snapshots are
    // processed.
    if (m_isPaused) {
        followInterfaceButtons(controller);
        return;
    }
    const std::optional<int> slot = slotOf(controller);
    if (!slot)
        return;
    const std::uint16_t buttons = readController(controller).buttons;
    const auto last = m_lastButtons.find(*slot);
    // With no earlier reading the current one stands in for it, so nothing counts as changed.
    // processExtendedController stores its readings here too, so an edge the tick saw first is not
    // seen again.
    const std::uint16_t previous = last == m_lastButtons.end() ? buttons : last->second;
    const std::uint16_t changed = previous ^ buttons;
    m_lastButtons[*slot] = buttons;

    const std::uint16_t overlay = overlayBit();
    if (changed & overlay) {
        if (buttons & overlay) {
            // Starts the press at zero ticks. Only the tick raises the count, so other button
            // changes do not make a hold look longer.
            m_overlayPresses[*slot] = {};
        } else {
            // While the chord holds the overlay button, its release belongs to the chord.
            const auto resolver = m_keyboardShortcutResolvers.find(*slot);
            // The phase read below is the one left by the resolver's last update; this release has
            // not been fed to it yet.
            bool chordOwnsIt = false;
            if (resolver != m_keyboardShortcutResolvers.end()) {
                const auto &phase = resolver->second.phase();
                const auto *passthrough =
                    std::get_if<ControllerKeyboardShortcutResolver::PassthroughUntilRelease>(&phase);
                chordOwnsIt = std::holds_alternative<ControllerKeyboardShortcutResolver::PendingState>(phase)
                    || std::holds_alternative<ControllerKeyboardShortcutResolver::Consumed>(phase)
                    || (passthrough && passthrough->chordWasComplete);
            }
            if (!chordOwnsIt)
                finishOverlayPress(controller, *slot);
        }
    }
    // A change of the overlay button alone waits for the tick, which counts its hold.
    if (changed & std::uint16_t(~overlay))
        processExtendedController(controller, false, now());
}

void InputSender::processExtendedController(const std::shared_ptr<GameController> &controller, bool fromTick,
                                            std::uint64_t t)
{
    const std::optional<int> slot = slotOf(controller);
    if (!slot)
        return;
    GamepadSnapshot pad = readController(controller);
    pad.bitmap = m_gamepadBitmap;
    m_lastButtons[*slot] = pad.buttons;
    const std::uint16_t overlay = overlayBit();
    const std::uint16_t steam = steamBit();

    const ShortcutResolution r = resolveKeyboardShortcut(pad.buttons, *slot, t);
    const bool replayed = r.transitions.count > 0;
    // The states the resolver held back go out before the current snapshot, so the game gets them
    // in order.
    if (replayed)
        replayShortcutTransitions(r, pad, *slot, t);

    // A complete chord that broke up: nothing of it counts as an overlay press or Steam hold.
    const bool reset = r.chordWasComplete;
    if (reset) {
        m_overlayPresses.erase(*slot);
        m_steamHoldTicks.erase(*slot);
        m_steamTriggeredSlots.erase(*slot);
    } else if (replayed && m_overlayPresses.contains(*slot) && !(pad.buttons & overlay)
               && r.transitions.containsAny(overlay)) {
        // The overlay button was part of the held-back states and is up again: a tap.
        m_overlayPresses.erase(*slot);
        replayOverlayPress(controller, *slot);
    }

    if (fromTick) {
        if (r.chordEngaged) {
            // Dropping the press means that letting go of the button later neither toggles the
            // menu nor replays a tap.
            m_overlayPresses.erase(*slot);
        } else if (pad.buttons & overlay) {
            OverlayPressState &press = m_overlayPresses[*slot];
            ++press.ticks;
            // The flag limits the toggle to one per hold. The entry stays until the release, where
            // finishOverlayPress sees the flag and replays nothing.
            if (press.ticks >= menuToggleHoldTicks && !press.triggered) {
                press.triggered = true;
                triggerMenuToggle();
            }
        } else if (m_overlayPresses.contains(*slot)) {
            // Ends a press whose release handleControllerChange did not finish, for example
            // because the tick read the controller first.
            finishOverlayPress(controller, *slot);
        }

        if (!r.chordEngaged && m_steamOverlayGestureEnabled && (pad.buttons & steam)) {
            // The insert succeeds only on the first tick at or past the limit, so one hold sends
            // the shortcut once. Letting go, or an engaged chord, starts the count again from
            // zero.
            if (++m_steamHoldTicks[*slot] >= steamOverlayHoldTicks && m_steamTriggeredSlots.insert(*slot).second)
                sendSteamOverlayShortcut();
        } else {
            m_steamHoldTicks.erase(*slot);
            m_steamTriggeredSlots.erase(*slot);
        }
    }

    std::uint16_t buttons = r.forwardedButtons;
    if (!reset) {
        // An undecided press hides the overlay button. During a replayed tap the bit is added
        // instead, since the real button is already up and a snapshot without it would cut the tap
        // short.
        if (m_overlayPresses.contains(*slot) || (pad.buttons & overlay))
            buttons &= std::uint16_t(~overlay);
        else if (m_overlayReplaySlots.contains(*slot))
            buttons |= overlay;
        // The steam button reaches the game until the shortcut fires and is then hidden until the
        // hold ends.
        if (m_steamTriggeredSlots.contains(*slot))
            buttons &= std::uint16_t(~steam);
    }
    pad.buttons = buttons;
    sendSnapshot(pad, *slot, t, false);
}

void InputSender::replayShortcutTransitions(const ShortcutResolution &r, const GamepadSnapshot &pad, int slot,
                                            std::uint64_t t)
{
    const auto last = m_lastSnapshots.find(slot);
    const std::uint16_t base =
        (last == m_lastSnapshots.end() ? 0 : last->second.buttons) & std::uint16_t(~m_textInputTriggerMask);
    // An incomplete chord's overlay button is still the overlay press's to decide.
    const std::uint16_t mask = r.chordWasComplete ? 0 : overlayBit();
    // Repeated states are skipped. With base 0x0001 and transitions 0x0010, 0x0010 and 0x0000,
    // none of them masked, it sends 0x0011 and then 0x0001.
    std::uint16_t previous = base;
    for (int i = 0; i < r.transitions.count; ++i) {
        const std::uint16_t state = base | (r.transitions.values[std::size_t(i)] & std::uint16_t(~mask));
        if (state == previous)
            continue;
        previous = state;
        GamepadSnapshot replay = pad;
        replay.buttons = state;
        sendSnapshot(replay, slot, t, true);
    }
}

void InputSender::finishOverlayPress(const std::shared_ptr<GameController> &controller, int slot)
{
    const auto it = m_overlayPresses.find(slot);
    if (it == m_overlayPresses.end())
        return; // forgotten by a pause or a broken chord: nothing to hand the game
    const bool triggered = it->second.triggered;
    // Erased before the replay, so that if both the change handler and the tick see the release,
    // the second call finds nothing.
    m_overlayPresses.erase(it);
    if (!triggered)
        replayOverlayPress(controller, slot);
}

void InputSender::replayOverlayPress(const std::shared_ptr<GameController> &controller, int slot)
{
    GamepadSnapshot pad = readController(controller);
    pad.bitmap = m_gamepadBitmap;
    // Marks the slot so that snapshots sent during the tap keep the bit set until
    // endOverlayPressReplay clears it.
    m_overlayReplaySlots.insert(slot);
    pad.buttons |= overlayBit();
    sendSnapshot(pad, slot, now(), true);
    // The weak pointer lets the controller go away while the tap is still running.
    after(overlayTapDuration,
          [this, weak = std::weak_ptr<GameController>(controller), slot] { endOverlayPressReplay(weak, slot); });
}

void InputSender::endOverlayPressReplay(const std::weak_ptr<GameController> &weak, int slot)
{
    const std::shared_ptr<GameController> controller = weak.lock();
    if (!controller)
        return;
    // Nothing to lift if the slot's state was forgotten meanwhile or the controller no longer
    // holds that slot.
    if (m_overlayReplaySlots.erase(slot) == 0 || slotOf(controller) != slot)
        return;
    GamepadSnapshot pad = readController(controller);
    pad.bitmap = m_gamepadBitmap;
    // Cleared even if the button is down again, because that new press is still undecided.
    pad.buttons &= std::uint16_t(~overlayBit());
    sendSnapshot(pad, slot, now(), true);
}

void InputSender::sendSteamOverlayShortcut()
{
    sendKeyboardEvent(true, 0xA0, 0x2A, 0x01); // Left Shift
    sendKeyboardEvent(true, 0x09, 0x0F, 0x01); // Tab
    // These keys are not entered in m_heldKeys, so releaseHeldInput does not release them; this
    // timer does.
    after(steamShortcutHoldDuration, [this] { releaseSteamOverlayShortcut(); });
}

void InputSender::releaseSteamOverlayShortcut()
{
    // Reverse order of the presses: Tab goes up while Shift still counts, and Shift's own release
    // carries no modifiers.
    sendKeyboardEvent(false, 0x09, 0x0F, 0x01);
    sendKeyboardEvent(false, 0xA0, 0x2A, 0x00);
}

void InputSender::triggerMenuToggle()
{
    postToMainThread(m_menuToggleHandler);
}

void InputSender::triggerControllerKeyboardShortcut()
{
    postToMainThread(m_controllerKeyboardShortcutHandler);
}

void InputSender::forgetShortcutState()
{
    m_overlayPresses.clear();
    m_overlayReplaySlots.clear();
    m_keyboardShortcutResolvers.clear();
    m_steamHoldTicks.clear();
    m_steamTriggeredSlots.clear();
}

// The slot's next use builds a new resolver from the current mask and delay. A tap timer still
// running finds its slot gone and sends nothing.
void InputSender::forgetShortcutState(int slot)
{
    m_overlayPresses.erase(slot);
    m_overlayReplaySlots.erase(slot);
    m_keyboardShortcutResolvers.erase(slot);
    m_steamHoldTicks.erase(slot);
    m_steamTriggeredSlots.erase(slot);
}

} // namespace veltrana
