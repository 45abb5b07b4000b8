/*
 * Builds the error whose message gives the number of cached items left behind.
 */
#include "VeltranaPhone/storage/CacheClearError.h"

namespace veltrana {

// The base is initialised first, so the size is read before the list is moved.
CacheClearError::CacheClearError(QStringList failedItems)
    : Error(QStringLiteral("Unable to remove %1 cached item(s).").arg(failedItems.size())),
      m_failedItems(std::move(failedItems))
{
}

} // namespace veltrana
