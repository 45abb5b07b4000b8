#pragma once

#include "VeltranaPhone/media/LocalVideoCapabilities.h"
#include "VeltranaPhone/model/StreamSettings.h"

#include <QString>

#include <optional>

namespace veltrana {

// Everything a new session is created from; built by the stream screen.
struct SessionCreateRequest
{
    QString appId;
    std::optional<QString> internalTitle;
    QString token; // the account's ID token (or access token without one)
    std::optional<QString> streamingBaseUrl;
    std::optional<QString> routingZoneUrl;
    StreamSettings settings;
    LocalVideoCapabilities localVideoCapabilities;
    bool accountLinked = false;
    std::optional<bool> accountAllowsHDR; // absent: the membership has not said
    bool skipNvidiaFallback = false; // no second try at the default base URL
};

} // namespace veltrana
