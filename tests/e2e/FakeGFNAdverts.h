#pragma once

#include "tests/e2e/FakeHTTPSServer.h"

#include <QByteArray>

namespace veltrana::e2e {

// Queue adverts of the fake service: a short clip it encodes itself (MPEG-1 video, a bar moving
// over a dark picture), served over HTTPS at `advertClipPath`.
inline constexpr const char *advertClipPath = "/ads/queue-advert.mpg";

// `seconds` of 320×180 video at 25 frames a second; the same bytes each time.
[[nodiscard]] QByteArray encodeAdvertClip(int seconds = 2);

void routeAdverts(FakeHTTPSServer &server);

} // namespace veltrana::e2e
