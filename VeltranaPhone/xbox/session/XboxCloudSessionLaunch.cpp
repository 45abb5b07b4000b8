/*
 * Assembles the values that describe one stream launch. The compatibility profile feeds both the
 * device information and the session profile, and those two are then joined with an account's GS
 * session and a transfer token callback into one access context. The functions keep no state, make
 * no requests and do not call each other, so the caller passes the results along. They also check
 * nothing: the size limit on the device data, for example, applies when its header is encoded.
 */
#include "VeltranaPhone/xbox/session/XboxCloudSessionLaunch.h"

#include "VeltranaPhone/xbox/session/XboxCloudCompatibilityProfile.h"

namespace veltrana::xbox {

XboxCloudDeviceInformation makeLinuxDeviceInformation(const XboxCloudCompatibilityProfile &profile, const QString &sdkInstallID,
                                                      XboxCloudDeviceForm form)
{
    const bool handheld = form == XboxCloudDeviceForm::handheld;
    XboxCloudDeviceInformation device;
    device.clientAppID = QStringLiteral("com.brenhallow.Veltrana2");
    device.clientAppType = profile.streamingClientAppType;
    device.clientAppVersion = profile.streamingClientAppVersion;
    device.clientSDKVersion = profile.streamingClientSDKVersion;
    device.sdkInstallID = sdkInstallID;
    device.make = QStringLiteral("Linux");
    device.model = handheld ? QStringLiteral("Handheld") : QStringLiteral("Desktop");
    device.platformType = profile.streamingPlatformType;
    device.sdkType = profile.streamingSDKType;
    device.operatingSystemName = QStringLiteral("Linux");
    device.operatingSystemVersion = QStringLiteral("6.1");
    device.operatingSystemPlatform = QStringLiteral("x86_64");
    device.browserName = QStringLiteral("Veltrana");
    device.browserVersion = QStringLiteral("1.0");
    // Width, height and density form one set per device form and must change together with the
    // model above, or the device header would describe a mixture of two machines.
    device.displayWidthInPixels = handheld ? 1280 : 1920;
    device.displayHeightInPixels = handheld ? 800 : 1080;
    device.pixelDensity = handheld ? 215 : 96;
    return device;
}

XboxCloudSessionCompatibilityProfile makeLinuxSessionCompatibilityProfile(const XboxCloudCompatibilityProfile &profile)
{
    XboxCloudSessionCompatibilityProfile session;
    session.identifier = QStringLiteral("linux");
    session.launchEnvelope = XboxCloudSessionCompatibilityProfile::LaunchEnvelope::microsoftWeb;
    session.launchSDKType = profile.streamingSDKType;
    // This lower-case name becomes osName in the create body, while the device header carries the
    // capitalised name from the device information.
    session.launchOSName = QStringLiteral("linux");
    session.usesRegionalAllocationHints = false;
    session.clientSessionIDLength = 22;
    return session;
}

XboxCloudSessionAccessContext makeSessionAccessContext(const XboxCloudGSSession &session, XboxCloudDeviceInformation device,
                                                       XboxCloudSessionCompatibilityProfile profile,
                                                       XboxCloudSessionAccessContext::TransferTokenFunction transferToken)
{
    XboxCloudSessionAccessContext access;
    access.gsToken = session.gsToken;
    access.regionBaseURL = session.defaultRegion.baseURL;
    access.market = session.market;
    access.fallbackRegionNames = session.fallbackRegionNames;
    access.systemUpdateGroups = session.defaultRegion.systemUpdateGroups;
    access.routingHeader = session.routingHeader;
    // The by-value parameters are moved into the context; the GS session is copied from and stays
    // usable by the caller.
    access.deviceInformation = std::move(device);
    access.compatibilityProfile = std::move(profile);
    access.msaTransferToken = std::move(transferToken);
    return access;
}

} // namespace veltrana::xbox
