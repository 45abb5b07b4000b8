#pragma once

#include "VeltranaPhone/xbox/session/XboxCloudOfferingService.h"
#include "VeltranaPhone/xbox/session/XboxCloudSessionAPI.h"

namespace veltrana::xbox {

struct XboxCloudCompatibilityProfile;

// The two shapes this edition runs on. Display sizes are in pixels.
enum class XboxCloudDeviceForm { desktop, handheld };

// The device information of a launch: the client names and versions come from the compatibility
// profile, the rest is fixed configuration of a Linux desktop or handheld (nothing is read from
// the machine, so the service sees the same identity on every run).
[[nodiscard]] XboxCloudDeviceInformation makeLinuxDeviceInformation(const XboxCloudCompatibilityProfile &profile,
                                                                    const QString &sdkInstallID, XboxCloudDeviceForm form);

// The session layer's own record for this edition: the web launch envelope with the profile's
// SDK type, Linux as operating system and 22-character client session identifiers.
[[nodiscard]] XboxCloudSessionCompatibilityProfile makeLinuxSessionCompatibilityProfile(const XboxCloudCompatibilityProfile &profile);

// The access context of one stream over an account's GS session: its token, market, routing and
// default region, with the region's update groups and the session's fallback regions.
[[nodiscard]] XboxCloudSessionAccessContext makeSessionAccessContext(const XboxCloudGSSession &session,
                                                                     XboxCloudDeviceInformation device,
                                                                     XboxCloudSessionCompatibilityProfile profile,
                                                                     XboxCloudSessionAccessContext::TransferTokenFunction transferToken);

} // namespace veltrana::xbox
