#pragma once

#include "VeltranaPhone/gfn/session/CloudMatchConfiguration.h"

#include <QString>

namespace veltrana {

// Where the membership service lives and how the client names itself to it. The host and the
// web client's identifier belong to the deployment: nothing is built in, and a request with the
// host left empty fails as an invalid URL.
struct MESConfiguration
{
    // Host of "https://<host>/v4/subscriptions".
    QString membershipHost;
    // The web client's public client identifier, a 36-character UUID text ("nv-client-id").
    QString webClientId;
    QString webClientOrigin = CloudMatchConfiguration{}.webClientOrigin;
    // Used when the caller knows no VPC identifier yet.
    QString defaultVpcId = QStringLiteral("NP-AMS-08");
    // The membership host's HTTPS port where the deployment's is not the standard one; 0 for the
    // standard one.
    int membershipPort = 0;

    // Values from an INI file's [MES] group over `defaults` (the sign-in's "gfn-auth.ini" holds
    // it); keys missing from the file, or left empty, keep their default. Keys: membershipHost,
    // membershipPort (1 to 65535), webClientId, webClientOrigin, defaultVpcId.
    [[nodiscard]] static MESConfiguration fromSettingsFile(const QString &path, MESConfiguration defaults);
    [[nodiscard]] static MESConfiguration fromSettingsFile(const QString &path);
};

} // namespace veltrana
