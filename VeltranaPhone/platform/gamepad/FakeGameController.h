/*
 * Stands in for a real controller: most queries return public fields that a test can change at any
 * moment, without any signal being sent. What the code under test sends back is kept for
 * inspection, rumble as a full list of calls and the player index as its latest value. Only the
 * rumble list is guarded by a lock, so the other fields should be set on the thread that reads
 * them, or while nothing reads them.
 */
#pragma once

#include "VeltranaPhone/platform/gamepad/GameController.h"

#include <mutex>
#include <utility>
#include <vector>

namespace veltrana {

// A controller whose reading and capabilities a test sets, recording rumble and player lights.
class FakeGameController : public GameController
{
public:
    // The touchpad default is taken from the parameter and not from m_kind, which is declared
    // later and so not yet initialised at that point. Any kind but standard starts with a
    // touchpad; a test may still override it.
    explicit FakeGameController(GameControllerKind kind = GameControllerKind::standard,
                                QString name = QStringLiteral("Fake Controller"))
        : touchpad(kind != GameControllerKind::standard), m_kind(kind), m_name(std::move(name))
    {
    }

    GameControllerReading reading;
    bool optionsButton = true;
    bool stickButtons = true;
    bool rumble = true;
    bool touchpad;
    GameControllerProfile controllerProfile = GameControllerProfile::extended;
    bool reportsAbsoluteDpadValues = false;

    [[nodiscard]] QString name() const override { return m_name; }
    [[nodiscard]] GameControllerKind kind() const override { return m_kind; }
    [[nodiscard]] GameControllerProfile profile() const override { return controllerProfile; }
    void setReportsAbsoluteDpadValues(bool absolute) override { reportsAbsoluteDpadValues = absolute; }
    [[nodiscard]] bool hasOptionsButton() const override { return optionsButton; }
    [[nodiscard]] bool hasStickButtons() const override { return stickButtons; }
    [[nodiscard]] bool hasTouchpad() const override { return touchpad; }
    [[nodiscard]] GameControllerReading read() const override { return reading; }
    [[nodiscard]] bool hasRumble() const override { return rumble; }

    // Each call is recorded, whatever the rumble field says, and so is a stop: (0, 0) becomes an
    // entry like any other.
    void setRumble(std::uint16_t lowFrequency, std::uint16_t highFrequency) override
    {
        std::lock_guard lock(m_lock);
        m_rumbleCalls.emplace_back(lowFrequency, highFrequency);
    }
    void setPlayerIndex(std::optional<int> index) override { playerIndex = index; }
    [[nodiscard]] std::optional<int> currentPlayerIndex() const override { return playerIndex; }

    // Returns a copy made under the lock, so a test can walk through it while further calls
    // arrive.
    [[nodiscard]] std::vector<std::pair<std::uint16_t, std::uint16_t>> rumbleCalls() const
    {
        std::lock_guard lock(m_lock);
        return m_rumbleCalls;
    }

    // Empty until an index is set, and empty again after setPlayerIndex(std::nullopt).
    std::optional<int> playerIndex;

private:
    GameControllerKind m_kind;
    QString m_name;
    mutable std::mutex m_lock;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> m_rumbleCalls;
};

} // namespace veltrana
