/*
 * Turns a language identifier into one of the bundled JSON tables. The identifier is narrowed to a
 * supported tag, the tag is looked up in a hash that gives an index into kTableNames, and that
 * index selects both the file name and the slot holding the loaded table. Name list, hash and
 * slots are therefore tied together by position. The hash and the slots are function-local
 * statics, so they are built on first use under C++'s thread-safe initialisation.
 */
#include "VeltranaPhone/localization/LocalizationRegistry.h"

#include "VeltranaPhone/localization/LocaleTag.h"
#include "VeltranaPhone/localization/SupportedLocale.h"

#include <QHash>

#include <array>
#include <mutex>
#include <optional>

namespace veltrana {

namespace {

// The position of a name is its table's identity: "en" is index 6, and the registry and tableSlots
// use the same number. A new table needs its name here and its tags in registry().
constexpr std::array<const char16_t *, 34> kTableNames{
    u"ar", u"ca", u"cs", u"da", u"de", u"el", u"en", u"es", u"fi", u"fr", u"he", u"hi",
    u"hr", u"hu", u"id", u"it", u"ja", u"ko", u"ms", u"nb", u"nl", u"pl", u"pt-BR", u"pt-PT",
    u"ro", u"ru", u"sk", u"sv", u"th", u"tr", u"uk", u"vi", u"zh-Hans", u"zh-Hant"};

qsizetype tableIndex(QStringView name)
{
    for (qsizetype i = 0; i < qsizetype(kTableNames.size()); ++i) {
        if (name == QStringView(kTableNames[i]))
            return i;
    }
    // Reaching this point is undefined behaviour, so a caller may pass only names that stand in
    // kTableNames.
    Q_UNREACHABLE();
}

// Tag → table. The registry holds indices, not tables, so a process reads only the tables it
// asks for (normally the launch language's alone).
const QHash<QString, qsizetype> &registry()
{
    static const QHash<QString, qsizetype> entries = [] {
        QHash<QString, qsizetype> map;
        auto add = [&map](std::initializer_list<const char16_t *> tags, QStringView table) {
            // Resolved once per group, so all aliases share one index: "de" and "de-AT" both store
            // 4.
            const qsizetype index = tableIndex(table);
            for (const char16_t *tag : tags)
                map.insert(QString::fromUtf16(tag), index);
        };
        for (const char16_t *plain : {u"ar", u"ca", u"cs", u"da", u"el", u"fi", u"he", u"hi", u"hr", u"hu",
                                      u"id", u"ja", u"ko", u"ms", u"nb", u"pl", u"ro", u"ru", u"sk", u"sv",
                                      u"th", u"tr", u"uk", u"vi"})
            add({plain}, plain);
        add({u"en", u"en-AU", u"en-CA", u"en-IN", u"en-IE", u"en-NZ", u"en-SG", u"en-ZA", u"en-GB", u"en-US"},
            u"en");
        add({u"fr", u"fr-BE", u"fr-CA", u"fr-FR", u"fr-CH"}, u"fr");
        add({u"de", u"de-AT", u"de-DE", u"de-CH"}, u"de");
        add({u"es",    u"es-AR", u"es-BO", u"es-CL", u"es-CO", u"es-CR", u"es-DO", u"es-EC",
             u"es-SV", u"es-GT", u"es-HN", u"es-419", u"es-MX", u"es-NI", u"es-PA", u"es-PY",
             u"es-PE", u"es-PR", u"es-ES", u"es-US", u"es-UY", u"es-VE"},
            u"es");
        add({u"it", u"it-IT", u"it-CH"}, u"it");
        add({u"pt-BR"}, u"pt-BR");
        add({u"pt-PT"}, u"pt-PT");
        // Dutch has no plain "nl" entry: a bare "nl" resolves through "nl-NL".
        add({u"nl-BE", u"nl-NL"}, u"nl");
        add({u"zh-Hans", u"zh-Hans-CN"}, u"zh-Hans");
        add({u"zh-Hant", u"zh-Hant-HK", u"zh-Hant-MO", u"zh-Hant-TW"}, u"zh-Hant");
        return map;
    }();
    return entries;
}

// One slot per table, filled once under its own flag so that concurrent first requests of
// different languages do not wait for each other.
struct TableSlot
{
    std::once_flag once;
    std::optional<LanguageTable> table;
};

const LanguageTable &tableAt(qsizetype index)
{
    // The array never grows and a filled slot is never replaced, so the references handed out stay
    // valid.
    static std::array<TableSlot, kTableNames.size()> tableSlots;
    TableSlot &slot = tableSlots[size_t(index)];
    // If the load throws, call_once leaves the flag unset and the next request tries again. Index
    // 4 reads "de.json".
    std::call_once(slot.once, [&slot, index] {
        const QString fileName = QString::fromUtf16(kTableNames[size_t(index)]) + QStringLiteral(".json");
        slot.table.emplace(loadBundledLanguageTable(fileName));
    });
    return *slot.table;
}

} // namespace

const QStringList &languageTableNames()
{
    static const QStringList names = [] {
        QStringList list;
        for (const char16_t *name : kTableNames)
            list << QString::fromUtf16(name);
        return list;
    }();
    return names;
}

QStringList localizationRegistryTags()
{
    QStringList tags = registry().keys();
    // QHash keeps no stable order; sorting gives callers the same list each time.
    tags.sort();
    return tags;
}

QString localizationTableKey(const QString &languageIdentifier)
{
    const QString tag = supportedLocaleIdentifier(QString(languageIdentifier).replace(u'_', u'-'));
    if (registry().contains(tag))
        return tag;
    // A tag without an entry of its own drops to its language: "pl_PL" becomes "pl-PL", which is
    // not registered, and then "pl".
    const QString language = parseLocaleTag(tag).language;
    if (registry().contains(language))
        return language;
    // Every tag that supportedLocaleIdentifier gives resolves above; English is the floor.
    return QStringLiteral("en");
}

namespace {

qsizetype tableIndexFor(const QString &languageIdentifier)
{
    const auto entry = registry().constFind(localizationTableKey(languageIdentifier));
    return entry == registry().cend() ? tableIndex(u"en") : entry.value();
}

} // namespace

QString localizationTableName(const QString &languageIdentifier)
{
    return QString::fromUtf16(kTableNames[size_t(tableIndexFor(languageIdentifier))]);
}

const LanguageTable &localizationTable(const QString &languageIdentifier)
{
    return tableAt(tableIndexFor(languageIdentifier));
}

const LanguageTable &englishLanguageTable()
{
    // Uses the same slot as localizationTable("en"), so English is loaded once, whichever asks
    // first.
    return tableAt(tableIndex(u"en"));
}

} // namespace veltrana
