/*
 * One signal connection fans a system memory warning out to two receivers: the catalog's index
 * drop is started first, then the coordinator's own handling runs.
 */
#include "VeltranaPhone/ui/shell/SystemMemoryWarnings.h"

#include "VeltranaPhone/ui/shell/MemoryLifecycleCoordinator.h"
#include "VeltranaPhone/ui/shell/MemoryPressureMonitor.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogCache.h"

#include <QPointer>

namespace veltrana {

void connectSystemMemoryWarnings(MemoryPressureMonitor &pressure, MemoryLifecycleCoordinator &memory,
                                 std::shared_ptr<xbox::XboxCatalogCache> catalog)
{
    // The coordinator is the connection's context object, so destroying either it or the monitor
    // ends the connection. The captured shared pointer keeps the catalog alive while the
    // connection exists.
    QObject::connect(&pressure, &MemoryPressureMonitor::memoryWarning, &memory,
                     [memory = QPointer(&memory), catalog = std::move(catalog)] {
                         if (catalog) {
                             // Runs on the cache's own queue; nothing here waits on it.
                             QCoro::Task<> drop = catalog->dropMemoryIndex();
                             static_cast<void>(drop);
                         }
                         if (memory)
                             memory->handleMemoryWarning();
                     });
}

} // namespace veltrana
