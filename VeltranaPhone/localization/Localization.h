#pragma once

#include <QString>

namespace veltrana {

// The text shown for `key` in the launch language, with its fallbacks; the key itself when no
// table has it. Callable from any thread.
[[nodiscard]] QString localizedString(const QString &key);

} // namespace veltrana
