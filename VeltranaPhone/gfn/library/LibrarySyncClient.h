#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/gfn/library/LibrarySyncTypes.h"

#include <QList>

#include <qcoro/qcorotask.h>

namespace veltrana {

// What the library refresh needs of the library-sync service: the linked store libraries, the
// sync trigger and the stores' sync snapshots. Failures are LibrarySyncError or CancellationError.
class LibrarySyncClient
{
public:
    virtual ~LibrarySyncClient() = default;

    virtual QCoro::Task<QList<ConnectedGameLibrary>> fetchConnectedLibraries(QString accessToken, QString userId,
                                                                             CancellationToken token = {}) = 0;
    // Returns once the service accepted the request (202); the code is sent as given.
    virtual QCoro::Task<void> triggerSync(QString providerCode, QString accessToken, CancellationToken token = {}) = 0;
    virtual QCoro::Task<QList<ProviderSyncSnapshot>> fetchSyncSnapshots(QString accessToken, QString userId,
                                                                        CancellationToken token = {}) = 0;
};

} // namespace veltrana
