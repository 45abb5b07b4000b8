#pragma once

#include <QString>

namespace veltrana {

// The key of the text shown for a session start stage: 0 connecting, 1 queue, 2 preparing the
// game, 3 preparing storage, anything else cleaning up a previous session.
[[nodiscard]] QString seatSetupStatusKey(int stage);

// The text of that key in the launch language.
[[nodiscard]] QString seatSetupStatusText(int stage);

} // namespace veltrana
