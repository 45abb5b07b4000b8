/*
 * Defines the localization log category, with debug messages off by default.
 */
#include "VeltranaPhone/localization/LocalizationLogging.h"

namespace veltrana {

Q_LOGGING_CATEGORY(lcLocalization, "com.brenhallow.Veltrana2.Localization", QtInfoMsg)

} // namespace veltrana
