#pragma once

#include "VeltranaPhone/model/GFNRegion.h"

#include <QList>
#include <QString>

#include <optional>

namespace veltrana {

// What the session service publishes at "/v2/serverInfo": the selectable regions in the
// service's order, the caller's local region and the account's VPC identifier.
struct GFNServerInfo
{
    QList<GFNRegion> regions;
    std::optional<QString> localRegionName;
    std::optional<QString> vpcId;

    friend bool operator==(const GFNServerInfo &, const GFNServerInfo &) = default;
};

} // namespace veltrana
