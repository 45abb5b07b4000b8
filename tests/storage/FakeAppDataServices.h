#pragma once

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/storage/AppDataManager.h"
#include "VeltranaPhone/storage/AppDataServices.h"

#include <memory>
#include <stdexcept>

namespace veltrana::testing {

// Stand-ins for what a "clear cache" asks of the components with caches of their own; each
// counts its calls and the scripted ones fail on request.
struct CountingPrefetcher final : PrefetchCancelling
{
    void cancelAll() override { ++cancellations; }
    int cancellations = 0;
};

struct CountingZoneClient final : ZoneLatencyCacheClearing
{
    QCoro::Task<> clearLatencyCache() override
    {
        ++clearings;
        co_return;
    }
    int clearings = 0;
};

struct ScriptedXboxCatalog final : XboxCatalogCacheRemoval
{
    QCoro::Task<> removeAll() override
    {
        ++removals;
        if (fails)
            throw std::runtime_error("disk on fire");
        co_return;
    }
    bool fails = false;
    int removals = 0;
};

struct ScriptedArtworkCache final : ArtworkDiskCacheClearing
{
    QCoro::Task<> clearDiskCache() override
    {
        ++clearings;
        if (fails)
            throw Error(QStringLiteral("a file stayed"));
        co_return;
    }
    bool fails = false;
    int clearings = 0;
};

// A data manager's parts over `store` and the Caches folder with a counting stand-in for every
// other required hook; a test replaces those it reads.
inline AppDataManagerParts fakeAppDataManagerParts(AppPersistenceStore *store, std::optional<QString> caches)
{
    AppDataManagerParts parts;
    parts.store = store;
    parts.cachesDirectory = std::move(caches);
    parts.heroArtPrefetcher = std::make_shared<CountingPrefetcher>();
    parts.boxArtPrefetcher = std::make_shared<CountingPrefetcher>();
    parts.zoneClient = std::make_shared<CountingZoneClient>();
    parts.xboxCatalogCache = std::make_shared<ScriptedXboxCatalog>();
    parts.artworkDiskCache = std::make_shared<ScriptedArtworkCache>();
    return parts;
}

} // namespace veltrana::testing
