#include "VeltranaPhone/xbox/auth/XboxCloudCompatibilityProfile.h"

namespace veltrana::xbox {

const XboxCloudCompatibilityProfile &XboxCloudCompatibilityProfile::builtIn()
{
    // Configuration values: the content-access host, its offerings and the membership products
    // are filled in from the service's own registration; these stand in until then.
    static const XboxCloudCompatibilityProfile profile{
        QUrl(QStringLiteral("https://user.auth.xboxlive.com/user/authenticate")),
        QUrl(QStringLiteral("https://xsts.auth.xboxlive.com/xsts/authorize")),
        QStringLiteral("content-access.xboxlive.com"),
        std::nullopt,
        {QStringLiteral("cloud-gaming")},
        {{QStringLiteral("MEMBERSHIP-ULTIMATE"), XboxMembershipTier::ultimate},
         {QStringLiteral("MEMBERSHIP-PREMIUM"), XboxMembershipTier::premium},
         {QStringLiteral("MEMBERSHIP-ESSENTIAL"), XboxMembershipTier::essential},
         {QStringLiteral("MEMBERSHIP-PC"), XboxMembershipTier::pcGamePass}},
        QStringLiteral("Veltrana"),
        QStringLiteral("1.0"),
    };
    return profile;
}

} // namespace veltrana::xbox
