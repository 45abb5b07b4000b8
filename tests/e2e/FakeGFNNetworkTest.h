#pragma once

#include "tests/e2e/FakeHTTPSServer.h"

namespace veltrana::e2e {

// What the network test measures against: any method, an empty 204 at once, as a zone's probe
// address answers.
inline constexpr const char *networkTestPath = "/v2/networktest";

void routeNetworkTest(FakeHTTPSServer &server);

} // namespace veltrana::e2e
