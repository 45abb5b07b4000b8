#pragma once

#include "VeltranaPhone/gfn/session/CloudMatchConfiguration.h"

#include <QString>

namespace veltrana {

// Where the community queue service and the zone hosts are. The queue service belongs to the
// deployment: no address is built in, and while its bases are empty the zone list fails as a
// bad URL.
struct ZoneClientConfiguration
{
    // Base of "/gfn/queue/" (the data host), "https://" and a host, no trailing "/".
    QString queueDataBaseURL;
    // Base of "/config/GFN_SERVERID_TO_REGION_MAPPING" (the configuration host).
    QString queueConfigurationBaseURL;
    // Appended to the lower-cased zone identifier: begins with "." and ends with "/". Zones live
    // under the session service's domain, where the session client accepts them as routing zones.
    QString zoneHostSuffix = CloudMatchConfiguration{}.domainSuffix() + QLatin1Char('/');
};

} // namespace veltrana
