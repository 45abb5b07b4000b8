#pragma once

#include "VeltranaPhone/gfn/session/GFNServerInfo.h"

#include <QByteArray>
#include <QString>

namespace veltrana::serverinfo {

// The base URL without any of its trailing "/" characters.
[[nodiscard]] QString normalizedBaseURL(const QString &text);

// Reads the "metaData" key/value list: "gfn-regions" names the regions, each name's own entry
// holds its address, "local-region" the caller's region; "vpcId" sits at the top level. A region
// whose address is not HTTPS on `serviceDomain` (or a host under it) is left out. Throws
// JSONDecodeError for a body that is no JSON and ServiceReplyError(cannotParseResponse) for JSON
// of another shape.
[[nodiscard]] GFNServerInfo parseServerInfo(const QByteArray &body, const QString &serviceDomain);

} // namespace veltrana::serverinfo
