#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/model/SubscriptionInfo.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace veltrana {

// What the games view model asks of the membership service.
class MembershipClient
{
public:
    virtual ~MembershipClient() = default;

    // The account's VPC identifier from base + "/v2/serverInfo"; absent when the reply has none.
    virtual QCoro::Task<std::optional<QString>> fetchServerId(QString token, QString baseURL,
                                                              CancellationToken cancellation = {}) = 0;
    virtual QCoro::Task<SubscriptionInfo> fetchSubscription(QString token, QString vpcId, QString userId,
                                                            CancellationToken cancellation = {}) = 0;
};

} // namespace veltrana
