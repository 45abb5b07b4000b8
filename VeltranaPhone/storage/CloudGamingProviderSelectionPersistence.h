#pragma once

#include "VeltranaPhone/storage/CloudGamingProvider.h"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>

namespace veltrana {

// The selected cloud service; absent means the user chose none (the service chooser).
class CloudGamingProviderSelectionPersistence
{
public:
    virtual ~CloudGamingProviderSelectionPersistence() = default;

    virtual QCoro::Task<std::optional<CloudGamingProvider>> loadProviderSelection() = 0;
    // True when any selection was ever stored, the chooser included.
    virtual QCoro::Task<bool> hasStoredProviderSelection() = 0;
    // A write with a generation lower than the highest one applied is dropped.
    virtual QCoro::Task<> saveProviderSelection(std::optional<CloudGamingProvider> provider,
                                                std::uint64_t generation) = 0;
};

} // namespace veltrana
