/*
 * Formats a minute count with ICU's number formatter, falling back to the root locale for a tag
 * ICU rejects and to a plain "5 min" if the formatting itself fails.
 */
#include "VeltranaPhone/localization/LocalizedMinutes.h"

#include "VeltranaPhone/localization/LocalizationLogging.h"

#include <unicode/locid.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

namespace veltrana {

QString localizedMinutes(int minutes, const QString &localeIdentifier)
{
    UErrorCode status = U_ZERO_ERROR;
    const std::string tag = QString(localeIdentifier).replace(u'_', u'-').toStdString();
    icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
    if (U_FAILURE(status)) {
        // An unreadable tag still deserves a figure and a unit the user can read.
        locale = icu::Locale::getRoot();
        // ICU calls return at once when handed a failed status, so without this reset the
        // formatting below would fail too.
        status = U_ZERO_ERROR;
    }
    const icu::UnicodeString formatted = icu::number::NumberFormatter::withLocale(locale)
                                             .unit(icu::MeasureUnit::getMinute())
                                             .unitWidth(UNUM_UNIT_WIDTH_FULL_NAME)
                                             .precision(icu::number::Precision::integer())
                                             .formatInt(minutes, status)
                                             .toString(status);
    // formatInt and toString share one status, so this single check covers both.
    if (U_FAILURE(status)) {
        qCWarning(lcLocalization) << "[Localization] minutes could not be formatted:" << u_errorName(status);
        return QStringLiteral("%1 min").arg(minutes);
    }
    // The length is passed because ICU's buffer need not be null-terminated.
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(formatted.getBuffer()), formatted.length());
}

} // namespace veltrana
