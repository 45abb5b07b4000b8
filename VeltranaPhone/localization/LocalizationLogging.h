/*
 * Declares the log category for the localization code's messages.
 */
#pragma once

#include <QLoggingCategory>

namespace veltrana {

Q_DECLARE_LOGGING_CATEGORY(lcLocalization)

} // namespace veltrana
