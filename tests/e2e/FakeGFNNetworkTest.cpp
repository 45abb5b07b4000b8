/*
 * Registers the probe route, whose handler looks at nothing in the request.
 */
#include "tests/e2e/FakeGFNNetworkTest.h"

namespace veltrana::e2e {

void routeNetworkTest(FakeHTTPSServer &server)
{
    server.route(networkTestPath, [](const HTTPSRequest &) { return HTTPSResponse{204, {}, {}}; });
}

} // namespace veltrana::e2e
