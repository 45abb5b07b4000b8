#pragma once

#include "VeltranaPhone/model/ColorModes.h"
#include "VeltranaPhone/model/StreamSettingsEnums.h"

#include <optional>

namespace veltrana {

// The HDR mastering figures the session request carries for an HDR stream.
struct HDRMetadataRequest
{
    int desiredContentMaxLuminance = 1000;
    int desiredContentMinLuminance = 0;
    int desiredContentMaxFrameAverageLuminance = 500;
    int hdrEdrSupportedFlags = 1;

    bool operator==(const HDRMetadataRequest &) const = default;
};

// The colour configuration asked of the server.
struct RequestedColorConfiguration
{
    StreamColorMode mode = StreamColorMode::sdr8;
    int bitDepth = 8;
    bool isHDR = false;
    bool requestsYUV444 = false;
    std::optional<HDRMetadataRequest> hdrMetadata; // present exactly when isHDR

    bool operator==(const RequestedColorConfiguration &) const = default;
};

struct ColorCapabilities
{
    // The device decodes 10-bit video in hardware and the codec setting allows it.
    bool tenBitDecodeAvailable = false;
    bool supportsHDRRendering = false;
    bool displaySupportsHDR = false;
    // Absent while the membership has not said.
    std::optional<bool> accountAllowsHDR;
};

[[nodiscard]] RequestedColorConfiguration
requestedColorConfiguration(ColorModePreference preference, const ColorCapabilities &capabilities,
                            bool requestsYUV444);

} // namespace veltrana
