#pragma once

#include "VeltranaPhone/storage/CloudCatalogActivity.h"

#include <qcoro/qcorotask.h>

namespace veltrana {

// Per-account Xbox catalog activity, kept under
// "veltrana.catalog.activity.v1.xbox-cloud-gaming." + the account's activity scope.
class XboxCatalogActivityPersistence
{
public:
    virtual ~XboxCatalogActivityPersistence() = default;

    // An empty snapshot when nothing usable is stored or the scope is invalid.
    virtual QCoro::Task<CloudCatalogActivityLease> loadCatalogActivity(QString activityScope) = 0;
    // Applied only while the lease's generation is current and the scope valid; says whether.
    virtual QCoro::Task<bool> saveCatalogActivity(CloudCatalogActivityLease lease, QString activityScope) = 0;
    virtual QCoro::Task<> removeCatalogActivity(QString activityScope) = 0;
};

} // namespace veltrana
