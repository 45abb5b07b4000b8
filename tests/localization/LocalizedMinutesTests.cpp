/*
 * Checks that a number of minutes becomes a phrase in the locale's own language.
 */
#include "VeltranaPhone/localization/LocalizedMinutes.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

TEST(LocalizedMinutes, UnitIsWrittenOutInTheLocalesLanguageAndGrammar)
{
    struct Case
    {
        int minutes;
        const char *locale;
        const char *text;
    };
    // Russian needs different forms after 2 and 5, and "de_AT" shows that an underscore is
    // accepted.
    const Case cases[] = {
        {1, "en-US", "1 minute"},  {5, "en-US", "5 minutes"}, {5, "de_AT", "5 Minuten"},
        {2, "ru-RU", "2 минуты"},  {5, "ru-RU", "5 минут"},  {10, "fr-FR", "10 minutes"},
        {15, "pt-BR", "15 minutos"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(localizedMinutes(c.minutes, QString::fromUtf8(c.locale)), QString::fromUtf8(c.text)) << c.locale;
}

TEST(LocalizedMinutes, UnreadableLocaleStillGivesTheFigure)
{
    // Only the digit is checked, so the unit's language is left open.
    EXPECT_TRUE(localizedMinutes(7, QStringLiteral("%%%")).contains(u'7'));
}

} // namespace
} // namespace veltrana
