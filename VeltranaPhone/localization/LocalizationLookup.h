#pragma once

#include "VeltranaPhone/localization/LanguageTable.h"
#include "VeltranaPhone/localization/PreferredLanguages.h"

#include <QString>

#include <functional>
#include <mutex>

namespace veltrana {

// The text lookup with its fallbacks: the edition's overrides, the launch language's table,
// English, the key. The launch table is chosen by the first lookup that reaches the tables and
// kept, so the interface does not switch language half way; the English overrides follow the
// current preference at once. Safe to use from any thread.
class LocalizationLookup
{
public:
    // Where the lookup finds its tables; the bundled ones unless a test brings its own.
    struct Tables
    {
        std::function<const LanguageTable &(const QString &languageIdentifier)> forLanguage;
        std::function<const LanguageTable &()> english;
    };
    [[nodiscard]] static Tables bundledTables();

    explicit LocalizationLookup(PreferredLanguagesSource preferredLanguages, Tables tables = bundledTables());

    // The one lookup of the process, over the desktop's preferred languages.
    [[nodiscard]] static LocalizationLookup &shared();

    [[nodiscard]] QString localizedString(const QString &key) const;

    // The table tag of the current first preferred language ("de-AT"; "en-US" without one).
    [[nodiscard]] QString currentLocaleTag() const;

private:
    [[nodiscard]] QString firstPreferredLanguage() const;
    [[nodiscard]] const LanguageTable &launchTable() const;

    PreferredLanguagesSource m_preferredLanguages;
    Tables m_tables;
    mutable std::once_flag m_launchOnce;
    mutable const LanguageTable *m_launchTable = nullptr;
};

} // namespace veltrana
