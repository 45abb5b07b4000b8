/*
 * Forwards the key to the shared lookup, so callers need not hold one.
 */
#include "VeltranaPhone/localization/Localization.h"

#include "VeltranaPhone/localization/LocalizationLookup.h"

namespace veltrana {

QString localizedString(const QString &key)
{
    return LocalizationLookup::shared().localizedString(key);
}

} // namespace veltrana
