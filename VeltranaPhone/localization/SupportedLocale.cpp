/*
 * Maps a user's locale to two separate vocabularies: the hyphenated tags of the language tables
 * and the underscored codes of the services. Both mappings work on the language and region of a
 * LocaleTag, treat a missing language as English, use a hash for languages with one fixed answer,
 * and choose by region for the others. Both end in US English, so a result is never empty. The
 * service mapping is coarser: "de-AT" stays "de-AT" for the tables but becomes "de_DE" for the
 * services.
 */
#include "VeltranaPhone/localization/SupportedLocale.h"

#include <QHash>

#include <initializer_list>

namespace veltrana {

namespace {

// Compares exactly, including case, so a region has to arrive in capitals to match the lists
// below.
bool isOneOf(const QString &value, std::initializer_list<const char16_t *> candidates)
{
    for (const char16_t *candidate : candidates) {
        if (value == QStringView(candidate))
            return true;
    }
    return false;
}

QString languageOrEnglish(const LocaleTag &locale)
{
    return locale.language.isEmpty() ? QStringLiteral("en") : locale.language;
}

// Languages whose table tag is the language with one fixed region.
const QHash<QString, QString> &fixedRegionTags()
{
    // "no" and "nn" share the tag of "nb". The registry holds these languages without a region, so
    // localizationTableKey cuts "nb-NO" down to "nb".
    static const QHash<QString, QString> tags{
        {QStringLiteral("ca"), QStringLiteral("ca-ES")}, {QStringLiteral("cs"), QStringLiteral("cs-CZ")},
        {QStringLiteral("da"), QStringLiteral("da-DK")}, {QStringLiteral("nb"), QStringLiteral("nb-NO")},
        {QStringLiteral("no"), QStringLiteral("nb-NO")}, {QStringLiteral("nn"), QStringLiteral("nb-NO")},
        {QStringLiteral("hr"), QStringLiteral("hr-HR")}, {QStringLiteral("hu"), QStringLiteral("hu-HU")},
        {QStringLiteral("id"), QStringLiteral("id-ID")}, {QStringLiteral("ja"), QStringLiteral("ja-JP")},
        {QStringLiteral("ko"), QStringLiteral("ko-KR")}, {QStringLiteral("ms"), QStringLiteral("ms-MY")},
        {QStringLiteral("pl"), QStringLiteral("pl-PL")}, {QStringLiteral("ro"), QStringLiteral("ro-RO")},
        {QStringLiteral("sk"), QStringLiteral("sk-SK")}, {QStringLiteral("fi"), QStringLiteral("fi-FI")},
        {QStringLiteral("sv"), QStringLiteral("sv-SE")}, {QStringLiteral("th"), QStringLiteral("th-TH")},
        {QStringLiteral("tr"), QStringLiteral("tr-TR")}, {QStringLiteral("el"), QStringLiteral("el-GR")},
        {QStringLiteral("ru"), QStringLiteral("ru-RU")}, {QStringLiteral("ar"), QStringLiteral("ar-SA")},
        {QStringLiteral("hi"), QStringLiteral("hi-IN")}, {QStringLiteral("he"), QStringLiteral("he-IL")},
        {QStringLiteral("vi"), QStringLiteral("vi-VN")}, {QStringLiteral("uk"), QStringLiteral("uk-UA")},
    };
    return tags;
}

// Languages whose service code is the language with one fixed region.
const QHash<QString, QString> &fixedServiceCodes()
{
    // German, Italian and Dutch stand here but not in fixedRegionTags: the table tags tell some of
    // their regions apart, the service codes do not. "it-CH" gives "it_IT".
    static const QHash<QString, QString> codes{
        {QStringLiteral("ca"), QStringLiteral("en_US")}, // the services have no Catalan
        {QStringLiteral("cs"), QStringLiteral("cs_CZ")}, {QStringLiteral("da"), QStringLiteral("da_DK")},
        {QStringLiteral("de"), QStringLiteral("de_DE")}, {QStringLiteral("hr"), QStringLiteral("hr_HR")},
        {QStringLiteral("hu"), QStringLiteral("hu_HU")}, {QStringLiteral("id"), QStringLiteral("id_ID")},
        {QStringLiteral("it"), QStringLiteral("it_IT")}, {QStringLiteral("ja"), QStringLiteral("ja_JP")},
        {QStringLiteral("ko"), QStringLiteral("ko_KR")}, {QStringLiteral("ms"), QStringLiteral("ms_MY")},
        {QStringLiteral("nb"), QStringLiteral("nb_NO")}, {QStringLiteral("no"), QStringLiteral("nb_NO")},
        {QStringLiteral("nn"), QStringLiteral("nb_NO")}, {QStringLiteral("nl"), QStringLiteral("nl_NL")},
        {QStringLiteral("pl"), QStringLiteral("pl_PL")}, {QStringLiteral("ro"), QStringLiteral("ro_RO")},
        {QStringLiteral("sk"), QStringLiteral("sk_SK")}, {QStringLiteral("fi"), QStringLiteral("fi_FI")},
        {QStringLiteral("sv"), QStringLiteral("sv_SE")}, {QStringLiteral("th"), QStringLiteral("th_TH")},
        {QStringLiteral("tr"), QStringLiteral("tr_TR")}, {QStringLiteral("el"), QStringLiteral("el_GR")},
        {QStringLiteral("ru"), QStringLiteral("ru_RU")}, {QStringLiteral("ar"), QStringLiteral("ar_SA")},
        {QStringLiteral("hi"), QStringLiteral("hi_IN")}, {QStringLiteral("he"), QStringLiteral("he_IL")},
        {QStringLiteral("vi"), QStringLiteral("vi_VN")}, {QStringLiteral("uk"), QStringLiteral("uk_UA")},
    };
    return codes;
}

bool isEnglishRegion(const QString &region)
{
    // US is left out because both callers already fall back to it.
    return isOneOf(region, {u"AU", u"CA", u"GB", u"IE", u"IN", u"NZ", u"SG", u"ZA"});
}

bool isChineseTraditionalRegion(const QString &region)
{
    return isOneOf(region, {u"HK", u"MO", u"TW"});
}

} // namespace

QString supportedLocaleIdentifier(const LocaleTag &locale)
{
    const QString lang = languageOrEnglish(locale);
    const QString &region = locale.region;
    // Lower-cased so that the script is found in any spelling, "Hant" or "HANT".
    const QString id = locale.identifier.toLower();

    // Traditional script or a Traditional-Chinese region wins whatever the language, so
    // English set up in Hong Kong reads Traditional Chinese.
    if (id.contains(u"hant") || isChineseTraditionalRegion(region)) {
        if (region == u"HK")
            return QStringLiteral("zh-Hant-HK");
        if (region == u"MO")
            return QStringLiteral("zh-Hant-MO");
        // Taiwan also serves Traditional script without a region: "zh-Hant" gives "zh-Hant-TW".
        return QStringLiteral("zh-Hant-TW");
    }
    // Has to follow the Traditional test, since "zh-TW" also has the language "zh" and would
    // otherwise end up Simplified.
    if (id.contains(u"hans") || lang == u"zh")
        return QStringLiteral("zh-Hans");

    if (const auto fixed = fixedRegionTags().constFind(lang); fixed != fixedRegionTags().cend())
        return fixed.value();
    // From here on only the listed regions keep their own tag; others fall to the language's
    // default, so "de-LU" gives "de-DE".
    if (lang == u"de")
        return isOneOf(region, {u"AT", u"CH"}) ? QStringLiteral("de-") + region : QStringLiteral("de-DE");
    if (lang == u"en")
        return isEnglishRegion(region) ? QStringLiteral("en-") + region : QStringLiteral("en-US");
    if (lang == u"es") {
        const bool listed = isOneOf(region, {u"AR", u"BO", u"CL", u"CO", u"CR", u"DO", u"EC", u"ES", u"GT",
                                             u"HN", u"MX", u"NI", u"PA", u"PE", u"PR", u"US", u"UY", u"VE"});
        // The default is Latin American Spanish, also for a plain "es"; only an explicit region ES
        // gives "es-ES".
        return listed ? QStringLiteral("es-") + region : QStringLiteral("es-419");
    }
    if (lang == u"fr")
        return isOneOf(region, {u"BE", u"CA", u"CH"}) ? QStringLiteral("fr-") + region : QStringLiteral("fr-FR");
    if (lang == u"it")
        return region == u"CH" ? QStringLiteral("it-CH") : QStringLiteral("it-IT");
    if (lang == u"pt")
        return region == u"PT" ? QStringLiteral("pt-PT") : QStringLiteral("pt-BR");
    if (lang == u"nl")
        return region == u"BE" ? QStringLiteral("nl-BE") : QStringLiteral("nl-NL");
    // A language without a table, such as "sw", lands here. The tag returned has to be one that
    // the registry can resolve, because localizationTableKey relies on it.
    return QStringLiteral("en-US");
}

QString supportedLocaleIdentifier(const QString &localeIdentifier)
{
    return supportedLocaleIdentifier(parseLocaleTag(localeIdentifier));
}

QString serviceLocaleCode(const QString &localeTag)
{
    // Accepts both spellings: "pt_PT" and "pt-PT" give the same code.
    const LocaleTag locale = parseLocaleTag(QString(localeTag).replace(u'_', u'-'));
    const QString lang = languageOrEnglish(locale);
    const QString &region = locale.region;

    if (const auto fixed = fixedServiceCodes().constFind(lang); fixed != fixedServiceCodes().cend())
        return fixed.value();
    if (lang == u"en")
        return isEnglishRegion(region) ? QStringLiteral("en_") + region : QStringLiteral("en_US");
    // Unlike the table tags, the codes separate only Spain from the rest: "es-MX" gives "es_419".
    if (lang == u"es")
        return region == u"ES" ? QStringLiteral("es_ES") : QStringLiteral("es_419");
    if (lang == u"fr")
        return region == u"CA" ? QStringLiteral("fr_CA") : QStringLiteral("fr_FR");
    if (lang == u"pt")
        return region == u"PT" ? QStringLiteral("pt_PT") : QStringLiteral("pt_BR");
    // Hong Kong and Macau share Taiwan's code: "zh-Hant-HK" gives "zh_TW".
    if (lang == u"zh")
        return isChineseTraditionalRegion(region) ? QStringLiteral("zh_TW") : QStringLiteral("zh_CN");
    return QStringLiteral("en_US");
}

bool isRightToLeftLocale(const QString &localeTag)
{
    const QString lang = parseLocaleTag(localeTag).language;
    // Judged by the language alone, so "ar" and "ar-SA" agree.
    return lang == u"ar" || lang == u"he";
}

} // namespace veltrana
