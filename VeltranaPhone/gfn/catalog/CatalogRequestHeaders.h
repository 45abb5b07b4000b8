#pragma once

#include "VeltranaPhone/gfn/catalog/GamesClientConfiguration.h"
#include "VeltranaPhone/net/HTTPTransport.h"

namespace veltrana {

// The catalog requests present themselves as the desktop client with fourteen headers, replacing
// earlier values. The browser set goes only on the server-information request; the native set on
// every GraphQL and persisted-query request.
void applyBrowserRequestHeaders(HTTPRequest &request, const QString &token, const GamesClientConfiguration &configuration);
void applyNativeRequestHeaders(HTTPRequest &request, const QString &token, const GamesClientConfiguration &configuration);

} // namespace veltrana
