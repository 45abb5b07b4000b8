/*
 * Shares four slots between physical pads and one virtual pad and sends their state to the server
 * as snapshots. attachController and applyVirtualGamepad claim a slot, sampleGamepads then feeds
 * it on sampler ticks, and detachController, applyVirtualGamepad or releaseGamepadsForStop gives
 * it back. Snapshots pass through sendSnapshot, which drops early repeats and chooses the encoding
 * by m_sonySlots, so that set must be right before a send. A Sony pad is announced by a connection
 * packet instead of bits in m_gamepadBitmap. Only reconcileControllers and setVirtualGamepadState
 * post themselves to the input queue; the rest expect to be on it.
 */
#include "VeltranaPhone/gfn/input/GamepadValueConversion.h"
#include "VeltranaPhone/gfn/input/InputSender.h"

#include <algorithm>

namespace veltrana {

// Looks the pad up by address. The shared pointers in m_extendedControllers keep those addresses
// from being reused while an entry exists, so both containers must change together. Micro gamepads
// and unattached pads give nullopt.
std::optional<int> InputSender::slotOf(const std::shared_ptr<GameController> &controller) const
{
    const auto it = m_controllerSlots.find(controller.get());
    return it == m_controllerSlots.end() ? std::nullopt : std::optional<int>(it->second);
}

// m_gamepadBitmap is not passed in, so a caller that wants to send the result has to set the
// bitmap itself.
GamepadSnapshot InputSender::readController(const std::shared_ptr<GameController> &controller) const
{
    return snapshotFromReading(controller->read(), controller->hasOptionsButton(),
                               controller->hasStickButtons(), m_deadzone);
}

// With controllers in slots 0 and 2 and the virtual pad in 1, this returns 3; with all four taken
// it returns nullopt. An empty m_virtualGamepadSlot compares unequal to every slot and so blocks
// none.
std::optional<int> InputSender::lowestFreeSlot() const
{
    for (int slot = 0; slot < 4; ++slot) {
        const bool heldByController = std::any_of(m_controllerSlots.begin(), m_controllerSlots.end(),
                                                  [&](const auto &entry) { return entry.second == slot; });
        if (!heldByController && m_virtualGamepadSlot != slot)
            return slot;
    }
    return std::nullopt;
}

void InputSender::sendSnapshot(const GamepadSnapshot &snapshot, int slot, std::uint64_t t, bool force)
{
    const auto previous = m_lastSnapshots.find(slot);
    const bool hasPrevious = previous != m_lastSnapshots.end();
    const auto lastSend = m_lastSnapshotSend.find(slot);
    const std::uint64_t lastTime = lastSend == m_lastSnapshotSend.end() ? 0 : lastSend->second;
    // With ticks exactly 8,333,333 ns apart, the fourth tick after a send is 33,333,332 ns later
    // and still skipped because of <=; the fifth sends the repeat. A forced, first or changed
    // snapshot never stops here.
    if (!force && hasPrevious && previous->second == snapshot && t - lastTime <= unchangedResendIntervalNs)
        return;

    // Only analog drift and plain repeats may be replaced under back-pressure: a button edge, a
    // bitmap change or the return of the sticks to rest must reach the server.
    const bool replaceable = !force && hasPrevious && snapshot.buttons == previous->second.buttons
        && snapshot.bitmap == previous->second.bitmap
        && !(!previous->second.analogAtRest() && snapshot.analogAtRest());

    // Recorded before the send and without a completion, so later comparisons are with what was
    // last handed over, whether or not the sink accepted it.
    m_lastSnapshots[slot] = snapshot;
    m_lastSnapshotSend[slot] = t;

    auto packet = takePacket(InputPacketCategory::gamepadSnapshot);
    packet->gamepadSlot = slot;
    packet->isReplaceableGamepadSnapshot = replaceable;
    m_encoder.encodeGamepad(snapshot, slot, m_sonySlots.contains(slot), *packet);
    send(std::move(packet));
}

// Forced, so it goes out even when the slot was already neutral and may not be replaced under
// back-pressure. It also becomes the slot's last snapshot, so a button still held afterwards
// counts as a change again.
void InputSender::sendNeutralSnapshot(int slot, std::uint16_t bitmap)
{
    GamepadSnapshot neutral;
    neutral.bitmap = bitmap;
    sendSnapshot(neutral, slot, now(), true);
}

void InputSender::sendSonyConnection(int slot, bool attached, SendCompletion completion)
{
    auto packet = takePacket(InputPacketCategory::gamepadConnection);
    m_encoder.encodeSonyConnection(slot, attached, *packet);
    send(std::move(packet), std::move(completion));
}

// Does nothing for a pad that already has a slot, so reconcileControllers can offer every present
// pad again.
void InputSender::attachController(const std::shared_ptr<GameController> &controller)
{
    if (!m_isRunning || !controller)
        return;
    if (controller->profile() == GameControllerProfile::micro) {
        attachMicroController(controller);
        return;
    }
    if (std::find(m_extendedControllers.begin(), m_extendedControllers.end(), controller)
        != m_extendedControllers.end())
        return;
    const std::optional<int> free = lowestFreeSlot();
    if (!free)
        return; // a fifth pad waits for a later reconciliation
    const int slot = *free;
    m_extendedControllers.push_back(controller);
    m_controllerSlots[controller.get()] = slot;
    controller->setPlayerIndex(slot);

    if (m_rumbleEnabled) {
        if (auto haptics = ControllerHaptics::make(controller)) {
            haptics->setIntensityScale(m_rumbleIntensity);
            m_haptics[slot] = std::move(haptics);
            advertiseHaptics(true);
        }
    }

    if (m_sonyGamepadEnabled && controller->kind() != GameControllerKind::standard) {
        // The token ties the completion to this very attach: the same pad may be detached and
        // attached to the same slot again before an older completion arrives.
        const std::uint64_t token = ++m_nextSonyToken;
        m_sonyAttachTokens[slot] = token;
        // Entered before the server has answered, so that the neutral snapshot at the end of this
        // method is already encoded for a Sony pad.
        m_sonySlots.insert(slot);
        sendSonyConnection(slot, true,
                           [weak = std::weak_ptr<GameController>(controller), slot, token](
                               InputSendDisposition disposition, InputSender *sender) {
                               if (sender)
                                   sender->onSonyAttachCompleted(weak, slot, token, disposition);
                           });
    } else {
        m_gamepadBitmap |= slotBitmapBits(slot);
    }

    m_lastButtons[slot] = readController(controller).buttons;
    // A click already held at attach is not a press.
    if (controller->kind() != GameControllerKind::standard && controller->read().touchpadButton)
        m_pressedTouchpadButtons.insert(controller.get());
    sendNeutralSnapshot(slot, m_gamepadBitmap);
}

// Settles the attach begun in attachController. The pad may have gone, moved to another slot or
// been attached anew since then, so the result counts only if pad, slot and token all still match.
void InputSender::onSonyAttachCompleted(std::weak_ptr<GameController> weak, int slot, std::uint64_t token,
                                        InputSendDisposition disposition)
{
    const std::shared_ptr<GameController> controller = weak.lock();
    if (!controller || !m_isRunning || slotOf(controller) != slot)
        return;
    const auto it = m_sonyAttachTokens.find(slot);
    if (it == m_sonyAttachTokens.end() || it->second != token)
        return;
    m_sonyAttachTokens.erase(it);
    if (disposition == InputSendDisposition::accepted)
        return;
    // The server did not take the Sony pad: it goes on as a standard pad.
    m_sonySlots.erase(slot);
    m_gamepadBitmap |= slotBitmapBits(slot);
    sendNeutralSnapshot(slot, m_gamepadBitmap);
}

// The argument must not refer to an element of m_extendedControllers or m_microControllers: the
// pad is erased from them here and the reference is used afterwards.
void InputSender::detachController(const std::shared_ptr<GameController> &controller)
{
    if (!controller)
        return;
    // Micro gamepads hold no slot, haptics or bitmap bits, so nothing needs to be sent for them.
    if (std::erase(m_microControllers, controller) > 0) {
        m_pressedMicroButtonsA.erase(controller.get());
        return;
    }
    m_interfaceButtons.erase(controller.get());
    const std::optional<int> held = slotOf(controller);
    if (!held)
        return;
    controller->setPlayerIndex(std::nullopt);
    m_controllerSlots.erase(controller.get());
    const int slot = *held;

    const bool wasSony = m_sonySlots.contains(slot);
    m_sonyAttachTokens.erase(slot);
    // The order matters: the neutral state goes out while the slot is still in m_sonySlots, so it
    // has the Sony encoding, and before the disconnect. A standard pad gets its neutral snapshot
    // at the end instead, once its bits have left the bitmap.
    if (wasSony) {
        sendNeutralSnapshot(slot, m_gamepadBitmap);
        sendSonyConnection(slot, false);
        m_sonySlots.erase(slot);
    }

    if (auto it = m_haptics.find(slot); it != m_haptics.end()) {
        it->second->stop();
        m_haptics.erase(it);
        // Haptics are withdrawn only with the last pad that has them.
        if (m_haptics.empty())
            advertiseHaptics(false);
    }

    std::erase(m_extendedControllers, controller);
    m_pressedTouchpadButtons.erase(controller.get());
    m_gamepadBitmap &= std::uint16_t(~slotBitmapBits(slot));
    m_lastButtons.erase(slot);
    m_lastSnapshots.erase(slot);
    m_lastSnapshotSend.erase(slot);
    forgetShortcutState(slot);

    if (!wasSony)
        sendNeutralSnapshot(slot, m_gamepadBitmap);
}

void InputSender::reconcileControllers()
{
    post([this] {
        if (!m_hub)
            return;
        const std::vector<std::shared_ptr<GameController>> present = m_hub->controllers();
        // A copy, because detachController erases from both member vectors during the loop.
        std::vector<std::shared_ptr<GameController>> held = m_extendedControllers;
        held.insert(held.end(), m_microControllers.begin(), m_microControllers.end());
        for (const auto &controller : held)
            if (std::find(present.begin(), present.end(), controller) == present.end())
                detachController(controller);
        // Runs after the detaches, so slots they freed can go to waiting pads in the same pass.
        for (const auto &controller : present)
            attachController(controller);
    });
}

// Works through a copy sorted by slot, so pads are handled in slot order instead of attach order.
// In gamepadMouse mode the first micro gamepad moves the pointer even beside real pads; in gamepad
// mode only without them.
void InputSender::sampleGamepads(std::uint64_t t)
{
    std::vector<std::pair<int, std::shared_ptr<GameController>>> bySlot;
    // 4 is one past the last slot, so a pad without a slot sorts to the end.
    for (const auto &controller : m_extendedControllers)
        bySlot.emplace_back(slotOf(controller).value_or(4), controller);
    std::stable_sort(bySlot.begin(), bySlot.end(),
                     [](const auto &l, const auto &r) { return l.first < r.first; });
    for (const auto &[slot, controller] : bySlot)
        processExtendedController(controller, true, t);
    if (m_remoteMode == RemoteInputMode::dualsense) {
        if (const auto touchpad = firstTouchpadController())
            updateTouchpadPointer(touchpad);
    }
    // A micro gamepad stands in for a pad only while no real one is there.
    if (!m_microControllers.empty()
        && (m_remoteMode == RemoteInputMode::gamepadMouse
            || (m_remoteMode == RemoteInputMode::gamepad && m_extendedControllers.empty())))
        updateMicroGamepadPointer(m_microControllers.front(), t);

    if (m_virtualGamepad && m_virtualGamepadSlot) {
        // Not forced, so an unchanged virtual pad is repeated only at the resend interval.
        sendSnapshot(snapshotOf(*m_virtualGamepad, m_gamepadBitmap), *m_virtualGamepadSlot, t, false);
    }
}

void InputSender::setVirtualGamepadState(std::optional<VirtualGamepadState> state)
{
    post([this, state] {
        m_virtualGamepad = state;
        applyVirtualGamepad();
    });
}

// Compares the wanted state with the slot held: a state without a slot claims one, a state with a
// slot is sent, and a slot without a state is given up. Before start the state is only stored.
void InputSender::applyVirtualGamepad()
{
    if (!m_isRunning)
        return;
    if (m_virtualGamepad && !m_virtualGamepadSlot) {
        const std::optional<int> slot = lowestFreeSlot();
        if (!slot)
            return; // stays stored; applied on the next call
        m_virtualGamepadSlot = slot;
        m_gamepadBitmap |= slotBitmapBits(*slot);
        // Claiming a slot announces the pad at rest; its stored state follows with a later tick or
        // call.
        sendNeutralSnapshot(*slot, m_gamepadBitmap);
    } else if (m_virtualGamepad && m_virtualGamepadSlot) {
        if (m_isPaused)
            return;
        sendSnapshot(snapshotOf(*m_virtualGamepad, m_gamepadBitmap), *m_virtualGamepadSlot, now(), false);
    } else if (!m_virtualGamepad && m_virtualGamepadSlot) {
        const int slot = *m_virtualGamepadSlot;
        m_virtualGamepadSlot.reset();
        // The bits are cleared first, so the last neutral snapshot carries a bitmap without this
        // pad.
        m_gamepadBitmap &= std::uint16_t(~slotBitmapBits(slot));
        m_lastSnapshots.erase(slot);
        m_lastSnapshotSend.erase(slot);
        sendNeutralSnapshot(slot, m_gamepadBitmap);
    }
}

void InputSender::sendPauseNeutralSnapshots()
{
    if (!m_extendedControllers.empty() || m_remoteMode != RemoteInputMode::gamepad) {
        for (const auto &controller : m_extendedControllers)
            if (auto slot = slotOf(controller))
                sendNeutralSnapshot(*slot, m_gamepadBitmap);
        return;
    }
    // In gamepad mode without a physical pad, slot 0 is sent at rest. Its bit is set for this
    // packet only; m_gamepadBitmap stays as it is.
    sendNeutralSnapshot(0, m_gamepadBitmap | 0x0001);
}

// Sends come first because they still read m_sonySlots and m_gamepadBitmap and write
// m_lastSnapshots; the clearing follows.
void InputSender::releaseGamepadsForStop()
{
    for (int slot : std::set<int>(m_sonySlots)) {
        sendNeutralSnapshot(slot, m_gamepadBitmap);
        sendSonyConnection(slot, false);
    }
    if (m_virtualGamepadSlot) {
        sendNeutralSnapshot(*m_virtualGamepadSlot, m_gamepadBitmap);
        m_virtualGamepadSlot.reset(); // the stored pad state stays for a later start
    }
    for (const auto &controller : m_extendedControllers)
        controller->setPlayerIndex(std::nullopt);
    for (auto &[slot, haptics] : m_haptics)
        haptics->stop();
    m_haptics.clear();

    m_extendedControllers.clear();
    m_pressedTouchpadButtons.clear();
    m_microControllers.clear();
    m_pressedMicroButtonsA.clear();
    // With the slots gone, a Sony attach completion that arrives late finds no match in
    // onSonyAttachCompleted and changes nothing.
    m_controllerSlots.clear();
    m_sonySlots.clear();
    m_sonyAttachTokens.clear();
    m_lastSnapshots.clear();
    m_lastSnapshotSend.clear();
    forgetShortcutState();
    m_gamepadBitmap = 0;
}

} // namespace veltrana
