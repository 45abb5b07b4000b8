#pragma once

#include "VeltranaPhone/xbox/auth/XboxContentAccess.h"

#include <QHash>
#include <QSet>
#include <QUrl>

#include <optional>

namespace veltrana::xbox {

// The parts of the built-in Xbox compatibility profile that the sign-in and content access read.
// The session services add their endpoints, versions and data-channel table beside these.
struct XboxCloudCompatibilityProfile
{
    QUrl userAuthenticationEndpoint;
    QUrl xstsAuthorizationEndpoint;
    QString contentAccessServiceHost;
    // Only tests on a local server set it; the service listens on the HTTPS port.
    std::optional<int> contentAccessServicePort;
    QSet<QString> contentAccessOfferingIDs; // lower case
    QHash<QString, XboxMembershipTier> membershipTierByProductID; // upper-case product identifiers
    QString contentAccessCallingAppName;
    QString contentAccessCallingAppVersion;

    [[nodiscard]] static const XboxCloudCompatibilityProfile &builtIn();
};

} // namespace veltrana::xbox
