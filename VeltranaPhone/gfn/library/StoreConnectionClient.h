#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/gfn/library/LibrarySyncTypes.h"
#include "VeltranaPhone/gfn/library/StoreConnectionTypes.h"

#include <QList>

#include <qcoro/qcorotask.h>

namespace veltrana {

// What the store connections coordinator needs of the service: the store list (LibrarySyncError
// on failure) and the device-code linking and unlinking (StoreConnectionError on failure).
class StoreConnectionClient
{
public:
    virtual ~StoreConnectionClient() = default;

    virtual QCoro::Task<QList<StoreConnection>> fetchStoreConnections(QString accessToken, QString userId,
                                                                      CancellationToken token = {}) = 0;
    virtual QCoro::Task<StoreDeviceAuthorization> startLinking(QString storeCode, QString accessToken,
                                                               CancellationToken token = {}) = 0;
    // Sends no access token: the device code is the credential.
    virtual QCoro::Task<StoreTokenPollResult> pollLinkingToken(QString deviceCode, CancellationToken token = {}) = 0;
    virtual QCoro::Task<void> unlink(QString storeCode, QString accessToken, CancellationToken token = {}) = 0;
};

} // namespace veltrana
