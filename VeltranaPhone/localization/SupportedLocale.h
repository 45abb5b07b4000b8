#pragma once

#include "VeltranaPhone/localization/LocaleTag.h"

#include <QString>

namespace veltrana {

// The tag with hyphens that the language tables understand: "de-AT", "zh-Hant-TW", "es-419",
// and "en-US" for a language without a table. Always one that `localizationTableKey` resolves.
[[nodiscard]] QString supportedLocaleIdentifier(const LocaleTag &locale);
[[nodiscard]] QString supportedLocaleIdentifier(const QString &localeIdentifier);

// The locale code with an underscore that the GFN services receive ("de_DE", "es_419",
// "zh_TW"); "en_US" for what they do not serve.
[[nodiscard]] QString serviceLocaleCode(const QString &localeTag);

// Arabic and Hebrew lay out right to left; the root view mirrors for them.
[[nodiscard]] bool isRightToLeftLocale(const QString &localeTag);

} // namespace veltrana
