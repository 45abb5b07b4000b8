#pragma once

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/storage/CloudGamingProviderSelectionPersistence.h"

#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace veltrana::testing {

// The selection store's contract in memory: the highest generation wins. Reads and saves can be
// held at a gate so a test decides when they come back.
class FakeProviderSelectionStore final : public CloudGamingProviderSelectionPersistence
{
public:
    std::optional<CloudGamingProvider> stored;
    bool hasStored = false;
    std::uint64_t highestGeneration = 0;
    int loadCount = 0;
    int hasStoredCount = 0;
    std::vector<std::pair<std::optional<CloudGamingProvider>, std::uint64_t>> saveAttempts;

    std::optional<AsyncResult<void>> loadGate;
    bool holdSaves = false;
    std::deque<AsyncResult<void>> heldSaves; // in the order the saves began

    QCoro::Task<std::optional<CloudGamingProvider>> loadProviderSelection() override
    {
        ++loadCount;
        const auto value = stored; // read when asked, answered when the gate opens
        if (loadGate)
            co_await loadGate->wait();
        co_return value;
    }

    QCoro::Task<bool> hasStoredProviderSelection() override
    {
        ++hasStoredCount;
        const bool value = hasStored;
        if (loadGate)
            co_await loadGate->wait();
        co_return value;
    }

    QCoro::Task<> saveProviderSelection(std::optional<CloudGamingProvider> provider, std::uint64_t generation) override
    {
        saveAttempts.emplace_back(provider, generation);
        if (holdSaves) {
            heldSaves.emplace_back();
            const AsyncResult<void> gate = heldSaves.back();
            co_await gate.wait();
        }
        if (generation < highestGeneration)
            co_return;
        highestGeneration = generation;
        stored = provider;
        hasStored = true;
    }
};

} // namespace veltrana::testing
