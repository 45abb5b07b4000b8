#pragma once

#include <QString>

namespace veltrana {

// A signaling message as it may appear in a debug log: cut to 300 characters, with ICE passwords
// and certificate fingerprints redacted even where private values are shown.
[[nodiscard]] QString signalingLogText(const QString &text);

} // namespace veltrana
