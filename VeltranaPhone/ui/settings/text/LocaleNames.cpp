/*
 * Wraps ICU to name languages and regions and to compare texts for a given display language. Tags
 * pass through icuLocale(), which accepts underscores or hyphens, and ICU strings come back
 * through toQString(). A name that ICU lacks is reported as none, which lets languageDisplayName()
 * try its next choice.
 */
#include "VeltranaPhone/ui/settings/text/LocaleNames.h"

#include "VeltranaPhone/localization/PreferredLanguages.h"
#include "VeltranaPhone/localization/SupportedLocale.h"

#include <unicode/coll.h>
#include <unicode/locdspnm.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace veltrana {

namespace {

// forLanguageTag() expects hyphens, so "en_US" is parsed as "en-US". A tag that fails to parse
// gives the root locale instead of an error.
icu::Locale icuLocale(const QString &tag)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(QString(tag).replace(u'_', u'-').toStdString(), status);
    return U_FAILURE(status) ? icu::Locale::getRoot() : locale;
}

QString toQString(const icu::UnicodeString &text)
{
    // The length is passed because ICU's buffer need not end in a zero. The characters are copied,
    // so the result outlives `text`.
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(text.getBuffer()), text.length());
}

// ICU's own fallback is to spell the code out ("xx (YY)"); asking for no substitution tells a
// real name from none.
std::optional<QString> localeNameIn(const icu::Locale &display, const QString &hyphenated)
{
    UDisplayContext contexts[] = {UDISPCTX_NO_SUBSTITUTE, UDISPCTX_STANDARD_NAMES};
    std::unique_ptr<icu::LocaleDisplayNames> names(icu::LocaleDisplayNames::createInstance(display, contexts, 2));
    if (!names)
        return std::nullopt;
    icu::UnicodeString result;
    // The temporary Locale lives until the end of this statement, which keeps the pointer from
    // getName() valid during the call.
    names->localeDisplayName(icuLocale(hyphenated).getName(), result);
    if (result.isBogus() || result.isEmpty())
        return std::nullopt;
    return toQString(result);
}

} // namespace

QString settingsDisplayLocaleTag()
{
    // Only the first preferred language counts; later ones are not tried when the app has no texts
    // for it.
    const QStringList preferred = systemPreferredLanguages();
    QString first = preferred.isEmpty() ? QStringLiteral("en") : preferred.first();
    return supportedLocaleIdentifier(first.replace(u'_', u'-'));
}

QString languageDisplayName(const QString &code, const QString &displayLocaleTag)
{
    const QString hyphenated = QString(code).replace(u'_', u'-');
    if (auto name = localeNameIn(icuLocale(displayLocaleTag), hyphenated))
        return *name;
    // Second try: the same lookup with the language itself as the display language.
    if (auto own = localeNameIn(icuLocale(hyphenated), hyphenated))
        return *own;
    return hyphenated;
}

std::optional<QString> regionDisplayName(const QString &regionCode, const QString &displayLocaleTag)
{
    if (regionCode.isEmpty())
        return std::nullopt;
    UDisplayContext contexts[] = {UDISPCTX_NO_SUBSTITUTE, UDISPCTX_STANDARD_NAMES};
    std::unique_ptr<icu::LocaleDisplayNames> names(
        icu::LocaleDisplayNames::createInstance(icuLocale(displayLocaleTag), contexts, 2));
    if (!names)
        return std::nullopt;
    icu::UnicodeString result;
    // Upper-cased first, so "de" finds the same name as "DE".
    names->regionDisplayName(regionCode.toUpper().toStdString().c_str(), result);
    if (result.isBogus() || result.isEmpty())
        return std::nullopt;
    return toQString(result);
}

// Texts that differ only in letter case compare as 0, while accents still count. If ICU gives no
// collator or the comparison fails, plain QString order decides, where case matters.
int compareForDisplay(const QString &a, const QString &b, const QString &displayLocaleTag)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icuLocale(displayLocaleTag), status));
    if (U_FAILURE(status) || !collator)
        return QString::compare(a, b);
    // As a file browser sorts: letter case aside, "Zone 2" before "Zone 10".
    collator->setStrength(icu::Collator::SECONDARY);
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    status = U_ZERO_ERROR;
    const icu::UnicodeString left(reinterpret_cast<const UChar *>(a.utf16()), int32_t(a.size()));
    const icu::UnicodeString right(reinterpret_cast<const UChar *>(b.utf16()), int32_t(b.size()));
    status = U_ZERO_ERROR;
    const UCollationResult result = collator->compare(left, right, status);
    if (U_FAILURE(status))
        return QString::compare(a, b);
    return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

} // namespace veltrana
