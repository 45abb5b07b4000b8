/*
 * Records a button chord from polled game controllers and manages the claims on the controllers
 * involved. captureReadings() reduces each poll to sets of pressed buttons, and advance() feeds
 * them to a state machine that goes from arming to waiting to collecting, then back to waiting
 * once a chord is captured. The state pins the controller that was pressed first, and
 * ControllerSystemGestureClaims::update() accepts such an identity to narrow its claims to that
 * controller.
 */
#include "VeltranaPhone/ui/settings/model/ControllerShortcutCapture.h"

#include "VeltranaPhone/platform/gamepad/ControllerGestureClaim.h"
#include "VeltranaPhone/platform/gamepad/GameController.h"

#include <algorithm>

namespace veltrana {

ControllerButtonSet pressedSequenceButtons(const GameController &controller)
{
    using B = ControllerSequenceButton;
    // A single read serves all the buttons, so the set describes one moment.
    const GameControllerReading r = controller.read();
    const std::pair<bool, B> elements[] = {
        {r.dpadUp, B::dpadUp},
        {r.dpadDown, B::dpadDown},
        {r.dpadLeft, B::dpadLeft},
        {r.dpadRight, B::dpadRight},
        {r.a, B::buttonA},
        {r.b, B::buttonB},
        {r.x, B::buttonX},
        {r.y, B::buttonY},
        {r.menu, B::menu},
        {r.options && controller.hasOptionsButton(), B::options},
        {r.leftShoulder, B::leftShoulder},
        {r.rightShoulder, B::rightShoulder},
        {r.leftThumb && controller.hasStickButtons(), B::leftThumbstick},
        {r.rightThumb && controller.hasStickButtons(), B::rightThumbstick},
    };
    ControllerButtonSet pressed;
    for (const auto &[isPressed, button] : elements) {
        if (isPressed)
            pressed.insert(button);
    }
    return pressed;
}

std::vector<ControllerShortcutCaptureReading>
captureReadings(const std::vector<std::shared_ptr<GameController>> &controllers)
{
    std::vector<ControllerShortcutCaptureReading> readings;
    for (const auto &controller : controllers) {
        // Null entries and other profiles are dropped. If nothing remains, advance() sees an empty
        // list and, unless it is idle, reports a disconnection.
        if (controller && controller->profile() == GameControllerProfile::extended)
            readings.push_back({controller.get(), pressedSequenceButtons(*controller)});
    }
    return readings;
}

ControllerButtonSequence chordOf(const ControllerButtonSet &buttons)
{
    // The set's order decides, not the order of pressing: B then A gives the same chord as A then
    // B.
    return ControllerButtonSequence{QList<ControllerSequenceButton>(buttons.begin(), buttons.end())};
}

ControllerShortcutCaptureOutcome
ControllerShortcutCaptureState::advance(const std::vector<ControllerShortcutCaptureReading> &readings)
{
    using Kind = ControllerShortcutCaptureOutcome::Kind;
    // The pointer returned leads into readings and is valid only during this call.
    const auto readingOf = [&readings](ControllerIdentity id) -> const ControllerShortcutCaptureReading * {
        const auto found = std::find_if(readings.begin(), readings.end(),
                                        [id](const auto &reading) { return reading.controllerID == id; });
        return found == readings.end() ? nullptr : &*found;
    };
    const auto disconnected = [this] {
        // This also returns the phase to idle and drops the pin. advance() never leaves idle by
        // itself, so the owner has to set arming for another capture.
        clear();
        return ControllerShortcutCaptureOutcome{Kind::controllerDisconnected, {}};
    };

    switch (phase) {
    case Phase::idle:
        return {};
    case Phase::arming:
        if (readings.empty())
            return disconnected();
        // Buttons held when listening starts must be let go first, so they cannot end up in the
        // chord. The test for an empty list has to come before this, as all_of is true for no
        // readings.
        if (std::all_of(readings.begin(), readings.end(), [](const auto &r) { return r.pressedButtons.empty(); }))
            phase = Phase::waiting;
        return {};
    case Phase::waiting: {
        if (readings.empty())
            return disconnected();
        // The pin outlives a captured chord, so later chords come from the same controller, and
        // losing it ends the capture even while others are connected.
        if (pinnedControllerID) {
            const auto *reading = readingOf(*pinnedControllerID);
            if (!reading)
                return disconnected();
            if (reading->pressedButtons.empty())
                return {};
            liveButtons = reading->pressedButtons;
            phase = Phase::collecting;
            return {};
        }
        // If two controllers are pressed in the same poll, the earlier one in the list is pinned.
        const auto first = std::find_if(readings.begin(), readings.end(),
                                        [](const auto &r) { return !r.pressedButtons.empty(); });
        if (first == readings.end())
            return {};
        pinnedControllerID = first->controllerID;
        liveButtons = first->pressedButtons;
        phase = Phase::collecting;
        return {};
    }
    case Phase::collecting: {
        const auto *reading = pinnedControllerID ? readingOf(*pinnedControllerID) : nullptr;
        if (!reading)
            return disconnected();
        // Polls of A, then A and B, then B, then nothing yield the chord A and B on the fourth.
        if (!reading->pressedButtons.empty()) {
            // A button let go early stays in the chord.
            liveButtons.insert(reading->pressedButtons.begin(), reading->pressedButtons.end());
            return {};
        }
        ControllerButtonSequence chord = chordOf(liveButtons);
        liveButtons.clear();
        // Waiting is enough here, without arming again: the pinned controller has just been seen
        // with every button up.
        phase = Phase::waiting;
        return {Kind::captured, std::move(chord)};
    }
    }
    return {};
}

void ControllerSystemGestureClaims::update(const std::vector<std::shared_ptr<GameController>> &controllers,
                                           std::optional<ControllerIdentity> pinned)
{
    std::map<ControllerIdentity, std::shared_ptr<GameController>> active;
    for (const auto &controller : controllers) {
        if (!controller || controller->profile() != GameControllerProfile::extended)
            continue;
        // If the pinned controller is not in the list, active stays empty and every claim is
        // released below.
        if (pinned && *pinned != controller.get())
            continue;
        active.emplace(controller.get(), controller);
    }
    for (auto it = m_claimed.begin(); it != m_claimed.end();) {
        if (active.contains(it->first)) {
            ++it;
            continue;
        }
        // Release comes before erase, because the map may hold the last reference to the object
        // behind this identity.
        m_claims.release(it->first);
        it = m_claimed.erase(it);
    }
    for (auto &[id, controller] : active) {
        // emplace reports true only for a new entry, so repeated updates do not claim a controller
        // twice.
        if (m_claimed.emplace(id, controller).second)
            m_claims.claim(id);
    }
}

void ControllerSystemGestureClaims::releaseAll()
{
    for (const auto &[id, controller] : m_claimed)
        m_claims.release(id);
    // Cleared only after the loop, so that each controller still exists while it is released. A
    // second call finds nothing to do.
    m_claimed.clear();
}

} // namespace veltrana
