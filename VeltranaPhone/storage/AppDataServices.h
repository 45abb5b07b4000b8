#pragma once

#include <qcoro/qcorotask.h>

namespace veltrana {

// What clearing the caches asks of the components that keep cached data of their own. The
// artwork prefetchers and fetcher, the zone client and the Xbox catalog cache implement these.

// Stops every running and pending prefetch at once; main thread; cannot fail.
class PrefetchCancelling
{
public:
    virtual ~PrefetchCancelling() = default;
    virtual void cancelAll() = 0;
};

// Forgets the measured zone latencies, in memory and stored; cannot fail.
class ZoneLatencyCacheClearing
{
public:
    virtual ~ZoneLatencyCacheClearing() = default;
    virtual QCoro::Task<> clearLatencyCache() = 0;
};

// Empties the artwork URL cache on disk and leaves it ready for new responses; throws when some
// file stayed.
class ArtworkDiskCacheClearing
{
public:
    virtual ~ArtworkDiskCacheClearing() = default;
    virtual QCoro::Task<> clearDiskCache() = 0;
};

// Empties the Xbox catalog cache and removes its folder; a missing folder is no error, any other
// failure is thrown.
class XboxCatalogCacheRemoval
{
public:
    virtual ~XboxCatalogCacheRemoval() = default;
    virtual QCoro::Task<> removeAll() = 0;
};

} // namespace veltrana
