/*
 * Resolves a key in a fixed order: phone override, launch language table, English table, then the
 * key itself. The language list and the tables are passed in as functions. The launch table is
 * chosen on first use and then kept, while the locale for overrides is worked out again on each
 * lookup that needs it.
 */
#include "VeltranaPhone/localization/LocalizationLookup.h"

#include "VeltranaPhone/localization/LocalizationRegistry.h"
#include "VeltranaPhone/localization/PhoneStringOverride.h"
#include "VeltranaPhone/localization/SupportedLocale.h"

namespace veltrana {

LocalizationLookup::Tables LocalizationLookup::bundledTables()
{
    // The explicit reference return types matter: a deduced type would copy the table, and
    // launchTable stores the address of what it gets.
    return {[](const QString &languageIdentifier) -> const LanguageTable & {
                return localizationTable(languageIdentifier);
            },
            []() -> const LanguageTable & { return englishLanguageTable(); }};
}

LocalizationLookup::LocalizationLookup(PreferredLanguagesSource preferredLanguages, Tables tables)
    : m_preferredLanguages(std::move(preferredLanguages)), m_tables(std::move(tables))
{
}

LocalizationLookup &LocalizationLookup::shared()
{
    static LocalizationLookup lookup(systemPreferredLanguages);
    return lookup;
}

QString LocalizationLookup::firstPreferredLanguage() const
{
    const QStringList languages = m_preferredLanguages ? m_preferredLanguages() : QStringList();
    return languages.isEmpty() ? QStringLiteral("en") : languages.first();
}

QString LocalizationLookup::currentLocaleTag() const
{
    return supportedLocaleIdentifier(firstPreferredLanguage().replace(u'_', u'-'));
}

const LanguageTable &LocalizationLookup::launchTable() const
{
    // Concurrent first lookups wait here for one choice. A later change of the preferred languages
    // does not switch the table.
    std::call_once(m_launchOnce, [this] { m_launchTable = &m_tables.forLanguage(firstPreferredLanguage()); });
    return *m_launchTable;
}

QString LocalizationLookup::localizedString(const QString &key) const
{
    // An override with no text for the current locale falls through to the tables.
    if (hasPhoneStringOverride(key)) {
        if (auto text = phoneStringOverride(key, currentLocaleTag()))
            return *std::move(text);
    }
    if (auto text = launchTable().text(key))
        return *std::move(text);
    if (auto text = m_tables.english().text(key))
        return *std::move(text);
    return key;
}

} // namespace veltrana
