#pragma once

#include "VeltranaPhone/localization/Localization.h"

namespace veltrana {

// The localised text of a settings key written as a literal.
[[nodiscard]] inline QString settingsText(const char *key)
{
    return localizedString(QString::fromUtf8(key));
}

} // namespace veltrana
