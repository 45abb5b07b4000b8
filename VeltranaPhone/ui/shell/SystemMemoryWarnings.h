#pragma once

#include <memory>

namespace veltrana {

class MemoryLifecycleCoordinator;
class MemoryPressureMonitor;

namespace xbox {
class XboxCatalogCache;
}

// Only a warning from the system empties the Xbox catalog's memory index (its file stays and is
// read again on the next use); then the artwork clean-up runs. The clean-ups that sign-out and
// service switches ask for leave the catalog alone.
void connectSystemMemoryWarnings(MemoryPressureMonitor &pressure, MemoryLifecycleCoordinator &memory,
                                 std::shared_ptr<xbox::XboxCatalogCache> catalog);

} // namespace veltrana
