#pragma once

#include "VeltranaPhone/core/Worker.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogCaching.h"

#include <memory>

namespace veltrana::xbox {

// A catalog cache in memory only, with the disk cache's eviction by count and estimated cost.
// Keys are not checked: any provider, locale and market is kept.
class XboxCatalogMemoryCache final : public XboxCatalogCaching
{
public:
    explicit XboxCatalogMemoryCache(int capacity = 2, qsizetype maximumItemCount = xboxCatalogMaximumItemCount,
                                    qint64 maximumCost = 8 * 1024 * 1024);
    ~XboxCatalogMemoryCache() override;

    QCoro::Task<std::optional<XboxCatalogSnapshot>> snapshot(XboxCatalogCacheKey key) override;
    QCoro::Task<> store(XboxCatalogSnapshot snapshot, XboxCatalogCacheKey key) override;
    QCoro::Task<> removeSnapshots(QString accountAuthorizationIdentifier) override;
    // The same as removeSnapshots: with nothing on disk there is nothing to fail.
    QCoro::Task<> purgeSnapshots(QString accountAuthorizationIdentifier) override;

private:
    class State;
    std::shared_ptr<State> m_state;
    std::unique_ptr<SerialQueue> m_queue;
};

} // namespace veltrana::xbox
