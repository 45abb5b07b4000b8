#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Names of languages and countries in the app's display language, from ICU.
namespace veltrana {

// The tag the settings name things in: the first preferred language ("en" without one) mapped
// to a language the app has texts for ("de-DE", "ja-JP", "en-US").
[[nodiscard]] QString settingsDisplayLocaleTag();

// The name of a language code ("fr_CA" or "fr-CA") in `displayLocaleTag`; else its name in
// its own language; else the code with hyphens.
[[nodiscard]] QString languageDisplayName(const QString &code, const QString &displayLocaleTag);

// The name of a country or region code ("DE", "US") in `displayLocaleTag`; none when ICU has no
// name for it.
[[nodiscard]] std::optional<QString> regionDisplayName(const QString &regionCode, const QString &displayLocaleTag);

// Compares two texts as a reader of `displayLocaleTag` sorts them: letter case ignored, digits as
// numbers. Negative, zero or positive.
[[nodiscard]] int compareForDisplay(const QString &a, const QString &b, const QString &displayLocaleTag);

} // namespace veltrana
