#pragma once

#include <QLoggingCategory>

namespace veltrana {

// "com.brenhallow.Veltrana2.LibraryRefresh" and "...StoreConnections"; messages carry the tags
// "[LibraryRefresh]" and "[StoreConnections]". Store codes are public; tokens and device codes
// never reach these lines.
Q_DECLARE_LOGGING_CATEGORY(lcLibraryRefresh)
Q_DECLARE_LOGGING_CATEGORY(lcStoreConnections)

// The error's fixed English text, or a plain word for errors without one.
[[nodiscard]] QString describeLibraryError(const std::exception_ptr &error);

} // namespace veltrana
