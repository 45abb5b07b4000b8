#pragma once

#include "VeltranaPhone/model/RequestedColorConfiguration.h"
#include "VeltranaPhone/model/StreamSettings.h"

#include <QString>

// The extra session description sent beside the answer ("nvstSdp"): our ICE credentials and
// fingerprint, the video we want, fixed quality switches, the microphone and the input transport.
namespace veltrana {

struct LocalIceCredentials
{
    QString iceUfrag;
    QString icePwd;
    QString fingerprint; // SHA-256, hex pairs with colons

    bool operator==(const LocalIceCredentials &) const = default;
};

// What the stream controller knows when it answers an offer.
struct NvstSdpStreamState
{
    // Of the effective codec (H.265 for automatic), with the account's HDR permission.
    ColorCapabilities colorCapabilities;
    int partialReliableThresholdMs = 300;
    bool gameSupportsDualShock = false;
    quint32 serverHidMask = 0;
    int protocolVersion = 2;
};

// Each value empty when the answer lacks its line.
[[nodiscard]] LocalIceCredentials localICECredentials(const QString &answerSdp);

struct NvstBitrates
{
    int maximumKbps = 0;
    int minimumKbps = 0;
    int initialKbps = 0;

    bool operator==(const NvstBitrates &) const = default;
};

// The minimum and initial bitrates never exceed the maximum, and a maximum that is not positive
// (damaged settings) becomes the session request's own floor.
[[nodiscard]] NvstBitrates nvstBitrates(int maxBitrateKbps);

[[nodiscard]] QString makeNvstSdp(const StreamSettings &settings,
                                  const LocalIceCredentials &credentials, bool microphoneEnabled,
                                  const NvstSdpStreamState &state);

} // namespace veltrana
