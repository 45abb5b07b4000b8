#pragma once

#include "VeltranaPhone/ui/settings/selection/SettingOption.h"

#include <QStringList>

namespace veltrana {

// The languages a game can be asked to run in, stored with an underscore ("en_US"), in the
// order the row lists them.
[[nodiscard]] const QStringList &gameLanguageCodes();

// One untitled group: "Automatic" (stored as `automaticValue`) first, then each code in the
// given order, named in `displayLocaleTag`; values and identifiers keep the underscore.
[[nodiscard]] QList<SettingOptionGroup<QString>> gameLanguageGroups(const QString &automaticValue,
                                                                    const QStringList &languageCodes,
                                                                    const QString &displayLocaleTag);

} // namespace veltrana
