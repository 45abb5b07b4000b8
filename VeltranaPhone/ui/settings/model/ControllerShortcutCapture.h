#pragma once

#include "VeltranaPhone/model/ControllerButtonSequence.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace veltrana {

class ControllerGestureClaim;
class GameController;

// Kept in button order, so a chord built from it is sorted already.
using ControllerButtonSet = std::set<ControllerSequenceButton>;
// A controller is known by the identity of the object its hub reports.
using ControllerIdentity = const GameController *;

// One controller's pressed buttons at one poll.
struct ControllerShortcutCaptureReading
{
    ControllerIdentity controllerID = nullptr;
    ControllerButtonSet pressedButtons;

    bool operator==(const ControllerShortcutCaptureReading &) const = default;
};

// The pressed chord buttons of an extended gamepad; the options and stick buttons only where the
// controller has them. Triggers, sticks and the home button never count.
[[nodiscard]] ControllerButtonSet pressedSequenceButtons(const GameController &controller);
// One reading per controller with an extended gamepad, in list order.
[[nodiscard]] std::vector<ControllerShortcutCaptureReading>
captureReadings(const std::vector<std::shared_ptr<GameController>> &controllers);

// What one step of the capture yields.
struct ControllerShortcutCaptureOutcome
{
    enum class Kind { none, noController, controllerDisconnected, timedOut, captured };

    Kind kind = Kind::none;
    ControllerButtonSequence sequence; // captured only

    bool operator==(const ControllerShortcutCaptureOutcome &) const = default;
};

// Waits until every button is up, pins the first controller on which one goes down, collects
// every button pressed there until all are up again, and then yields the chord.
struct ControllerShortcutCaptureState
{
    enum class Phase { idle, arming, waiting, collecting };

    Phase phase = Phase::idle;
    std::optional<ControllerIdentity> pinnedControllerID;
    ControllerButtonSet liveButtons;

    ControllerShortcutCaptureOutcome advance(const std::vector<ControllerShortcutCaptureReading> &readings);
    void clear() { *this = {}; }

    bool operator==(const ControllerShortcutCaptureState &) const = default;
};

[[nodiscard]] ControllerButtonSequence chordOf(const ControllerButtonSet &buttons);

// The controllers one listening run has claimed from the app's navigation: every extended
// gamepad while none is pinned, then only the pinned one. A controller is claimed once per run,
// and what a run claimed it gives back, also for controllers that went away meanwhile.
class ControllerSystemGestureClaims
{
public:
    explicit ControllerSystemGestureClaims(ControllerGestureClaim &claims) : m_claims(claims) {}
    ControllerSystemGestureClaims(const ControllerSystemGestureClaims &) = delete;
    ControllerSystemGestureClaims &operator=(const ControllerSystemGestureClaims &) = delete;

    void update(const std::vector<std::shared_ptr<GameController>> &controllers,
                std::optional<ControllerIdentity> pinned);
    void releaseAll();

    [[nodiscard]] std::size_t claimedCount() const { return m_claimed.size(); }

private:
    ControllerGestureClaim &m_claims;
    // Held strongly so the identity stays valid until it is given back.
    std::map<ControllerIdentity, std::shared_ptr<GameController>> m_claimed;
};

} // namespace veltrana
