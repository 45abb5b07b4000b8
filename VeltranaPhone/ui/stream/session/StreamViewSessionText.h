#pragma once

#include <QString>

#include <exception>

namespace veltrana {

// What the failed screen shows for an error that ended a start: an install-to-play error's own
// localised text, else the error's fixed text.
[[nodiscard]] QString failureText(const std::exception_ptr &error);

} // namespace veltrana
