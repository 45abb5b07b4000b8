#pragma once

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/xbox/session/XboxCloudDataChannelTable.h"
#include "VeltranaPhone/xbox/session/XboxCloudSDPConfiguration.h"
#include "VeltranaPhone/xbox/session/XboxMembershipTier.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

namespace veltrana::xbox {

// Refused profile; which rule failed is not said, on purpose: the profile is built-in, so a
// failure is a defect of the build, not something a user can act on.
class XboxCloudCompatibilityProfileError : public Error
{
public:
    enum class Kind { invalidProfile };
    XboxCloudCompatibilityProfileError() : Error(QStringLiteral("invalidProfile")) {}
    [[nodiscard]] Kind kind() const noexcept { return Kind::invalidProfile; }
    friend bool operator==(const XboxCloudCompatibilityProfileError &, const XboxCloudCompatibilityProfileError &)
    {
        return true;
    }
};

// Everything the Xbox side knows about the Microsoft services it talks to. The clients take their
// service constants from here rather than keeping copies. Built by `makeDefault` and checked by
// `validated`, which keeps the values exactly as given (nothing trimmed, lower-cased or merged).
struct XboxCloudCompatibilityProfile
{
    qint64 version = 1;
    QUrl offeringServiceBaseURL;
    QUrl gamePassCatalogProductsURL;
    QUrl fresnoCatalogURL;
    QUrl displayCatalogProductsURL;
    QUrl defaultNetworkTestTargetURL;
    QString contentAccessServiceHost;
    QUrl userAuthenticationEndpoint;
    QUrl xstsAuthorizationEndpoint;
    QString cloudSessionCreatePath;
    QString fresnoPlatformContext;
    QString fresnoStreamWithAdsRailID;
    QSet<QString> fresnoSupportedSubscriptionProductIDs;
    QString defaultConsumerOfferingID;
    QStringList preferredOfferingIDs;
    QSet<QString> contentAccessOfferingIDs;
    QSet<QString> azureTrafficManagerOfferingIDs;
    QString gamePassCatalogCallingAppName;
    QString gamePassCatalogCallingAppVersion;
    QString contentAccessCallingAppName;
    QString contentAccessCallingAppVersion;
    QString streamingClientAppType;
    QString streamingClientAppVersion;
    QString streamingClientSDKVersion;
    QString streamingPlatformType;
    QString streamingSDKType;
    double minimumGSSessionLifetime = 300;
    qint64 maximumControllerSlots = 4;
    XboxCloudSDPConfiguration signalingConfiguration;
    std::vector<XboxCloudDataChannelDescriptor> dataChannelDescriptors;
    QHash<QString, XboxMembershipTier> membershipTierByProductID;

    // Not a field of the service profile: only tests against a local server set it, since the
    // content-access service itself listens on the HTTPS port.
    std::optional<int> contentAccessServicePort;

    // Throws XboxCloudCompatibilityProfileError when any rule fails; the first failing rule wins.
    [[nodiscard]] static XboxCloudCompatibilityProfile validated(XboxCloudCompatibilityProfile profile);
    static void validate(const XboxCloudCompatibilityProfile &profile);
    // The built-in values through `validated`; throws the same error.
    [[nodiscard]] static XboxCloudCompatibilityProfile makeDefault();
    // The process-wide default, built on first use (thread-safe) and shared read-only. A failure
    // to build it is a defect of the built-in values and stops the process.
    [[nodiscard]] static const XboxCloudCompatibilityProfile &production();
    // The production profile's default consumer offering, computed once.
    [[nodiscard]] static const QString &defaultOfferingID();

    friend bool operator==(const XboxCloudCompatibilityProfile &, const XboxCloudCompatibilityProfile &) = default;
};

} // namespace veltrana::xbox
