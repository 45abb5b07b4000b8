#pragma once

#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/localization/PrintfFormat.h"

#include <QVariantList>

namespace veltrana {

// The localised text of a store-page key written as a literal, optionally filled in.
[[nodiscard]] inline QString storesText(const char *key)
{
    return localizedString(QString::fromUtf8(key));
}
[[nodiscard]] inline QString storesText(const char *key, const QVariantList &args)
{
    return formatPrintf(storesText(key), args);
}

} // namespace veltrana
