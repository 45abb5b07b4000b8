#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace veltrana {

// Whether a microphone route is worth acquiring now, and which input to prefer.
struct CloudMicrophoneRoutePolicy
{
    enum class InputKind { continuityMicrophone, bluetoothHandsFree, other };

    struct InputCandidate
    {
        InputKind kind = InputKind::other;
        bool matchesSelectedOutput = false;
        bool operator==(const InputCandidate &) const = default;
    };

    bool hasCaptureIntent = false;
    bool hasUsableInputRoute = false;
    bool hasDiscoverableInput = false;
    bool hasBluetoothOutput = false;
    bool requiresInputDiscovery = false;
    bool isAcquisitionInProgress = false;

    bool operator==(const CloudMicrophoneRoutePolicy &) const = default;

    [[nodiscard]] bool shouldAttemptAcquisition() const
    {
        return hasCaptureIntent && !hasUsableInputRoute
            && (hasDiscoverableInput || hasBluetoothOutput || requiresInputDiscovery || isAcquisitionInProgress);
    }

    // The input named like the playing output first, then Continuity, hands-free, anything else;
    // the earliest of equals.
    [[nodiscard]] static std::optional<std::size_t> preferredCandidateIndex(const std::vector<InputCandidate> &candidates)
    {
        std::optional<std::size_t> best;
        int bestRank = 0;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const int rank = candidates[i].matchesSelectedOutput ? 0 : int(candidates[i].kind) + 1;
            if (!best || rank < bestRank) {
                best = i;
                bestRank = rank;
            }
        }
        return best;
    }
};

} // namespace veltrana
