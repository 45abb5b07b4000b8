#pragma once

#include "VeltranaPhone/gfn/session/SessionInfo.h"

#include <QString>

#include <optional>

namespace veltrana {

// Which step of a session start the loading screen is showing.
struct LoadingPhase
{
    enum class Kind { inQueue, finding, cleaningUp, preparing, connecting, timedOut };

    Kind kind = Kind::finding;
    std::optional<qint64> queuePosition; // inQueue only

    [[nodiscard]] static LoadingPhase inQueue(std::optional<qint64> position) { return {Kind::inQueue, position}; }
    [[nodiscard]] static LoadingPhase finding() { return {Kind::finding, std::nullopt}; }
    [[nodiscard]] static LoadingPhase cleaningUp() { return {Kind::cleaningUp, std::nullopt}; }
    [[nodiscard]] static LoadingPhase preparing() { return {Kind::preparing, std::nullopt}; }
    [[nodiscard]] static LoadingPhase connecting() { return {Kind::connecting, std::nullopt}; }
    [[nodiscard]] static LoadingPhase timedOut() { return {Kind::timedOut, std::nullopt}; }

    friend bool operator==(const LoadingPhase &, const LoadingPhase &) = default;
};

// The status line of a phase; `preparing` names the seat set-up stage of `createdSession`.
[[nodiscard]] QString loadingPhaseText(const LoadingPhase &phase, const std::optional<SessionInfo> &createdSession);

// The seat set-up stage the status line names for a set-up step: 0→0, 1→1, 2–4→2, 5→4, 6→3,
// anything else (or nothing) →2.
[[nodiscard]] int seatSetupStage(std::optional<qint64> seatSetupStep);

} // namespace veltrana
