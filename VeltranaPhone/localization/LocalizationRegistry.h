#pragma once

#include "VeltranaPhone/localization/LanguageTable.h"

#include <QString>
#include <QStringList>

namespace veltrana {

// The file of each of the 34 language tables, without the ".json" ("en", "pt-BR", "zh-Hant").
[[nodiscard]] const QStringList &languageTableNames();

// Every tag and alias of the registry ("de", "de-AT", "es-419", "nl-NL", "zh-Hant-TW", …).
[[nodiscard]] QStringList localizationRegistryTags();

// The registry entry for a language identifier ("de_AT" → "de-AT", "nn" → "nb", "sw" → "en").
[[nodiscard]] QString localizationTableKey(const QString &languageIdentifier);

// The file name, without ".json", of the table that serves a language identifier ("de_AT" →
// "de", "nl" → "nl", "sw" → "en").
[[nodiscard]] QString localizationTableName(const QString &languageIdentifier);

// The table for a language identifier; English when no table serves it. Each table is read on
// its first request and kept for the life of the process; safe to call from any thread.
[[nodiscard]] const LanguageTable &localizationTable(const QString &languageIdentifier);

// The table that every lookup tries last.
[[nodiscard]] const LanguageTable &englishLanguageTable();

} // namespace veltrana
