#pragma once

#include <string>

namespace veltrana::rtc {

// An offer may give each bundled section ICE credentials of its own; webrtcbin refuses that
// ("different ice-ufrag values in bundle"). Bundled sections all ride on the transport of the
// group's first section, so they take its credentials; the rest of the text stays as it was.
[[nodiscard]] std::string withBundleOnFirstSectionCredentials(const std::string &sdp);

} // namespace veltrana::rtc
