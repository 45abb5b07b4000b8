#pragma once

#include <qcoro/qcorotask.h>

namespace veltrana {

// What clearing the GFN caches needs of the zone client: drop the measured zone latencies, in
// memory and in the preferences store, and move the cache generation on so a measurement still
// in flight cannot write them back. Cannot fail.
class ZoneLatencyCacheClearing
{
public:
    virtual ~ZoneLatencyCacheClearing();

    virtual QCoro::Task<void> clearLatencyCache() = 0;
};

} // namespace veltrana
