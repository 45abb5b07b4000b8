#include "VeltranaPhone/localization/LocalizationRegistry.h"
#include "VeltranaPhone/localization/SupportedLocale.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

struct LocaleCase
{
    const char *preferred; // as the desktop reports it
    const char *tag; // supportedLocaleIdentifier
    const char *table; // the table file that serves it
    const char *serviceCode; // serviceLocaleCode of the tag
};

// The preferred language goes through the same steps as the lookup: "_" to "-", the table tag,
// the table, and the service code of that tag.
class LocaleMapping : public ::testing::TestWithParam<LocaleCase>
{
};

TEST_P(LocaleMapping, PreferredLanguageGivesTagTableAndServiceCode)
{
    const LocaleCase &c = GetParam();
    const QString preferred = QString::fromUtf8(c.preferred);
    const QString tag = supportedLocaleIdentifier(QString(preferred).replace(u'_', u'-'));
    EXPECT_EQ(tag, QString::fromUtf8(c.tag)) << c.preferred;
    EXPECT_EQ(localizationTableName(preferred), QString::fromUtf8(c.table)) << c.preferred;
    EXPECT_EQ(serviceLocaleCode(tag), QString::fromUtf8(c.serviceCode)) << c.preferred;
    EXPECT_TRUE(localizationRegistryTags().contains(localizationTableKey(preferred))) << c.preferred;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, LocaleMapping,
    ::testing::Values(
        LocaleCase{"de_AT", "de-AT", "de", "de_DE"}, LocaleCase{"de-CH", "de-CH", "de", "de_DE"},
        LocaleCase{"de-LI", "de-DE", "de", "de_DE"},
        // A Traditional-Chinese region wins over the language, and English loses its overrides.
        LocaleCase{"en-HK", "zh-Hant-HK", "zh-Hant", "zh_TW"}, LocaleCase{"en_MO", "zh-Hant-MO", "zh-Hant", "zh_TW"},
        LocaleCase{"zh-Hant", "zh-Hant-TW", "zh-Hant", "zh_TW"}, LocaleCase{"zh-TW", "zh-Hant-TW", "zh-Hant", "zh_TW"},
        LocaleCase{"zh", "zh-Hans", "zh-Hans", "zh_CN"}, LocaleCase{"zh-Hans-CN", "zh-Hans", "zh-Hans", "zh_CN"},
        LocaleCase{"zh-SG", "zh-Hans", "zh-Hans", "zh_CN"}, LocaleCase{"pt", "pt-BR", "pt-BR", "pt_BR"},
        LocaleCase{"pt-PT", "pt-PT", "pt-PT", "pt_PT"}, LocaleCase{"pt-AO", "pt-BR", "pt-BR", "pt_BR"},
        LocaleCase{"nn", "nb-NO", "nb", "nb_NO"}, LocaleCase{"no", "nb-NO", "nb", "nb_NO"},
        LocaleCase{"nb-NO", "nb-NO", "nb", "nb_NO"},
        // Catalan has a table but no service locale.
        LocaleCase{"ca", "ca-ES", "ca", "en_US"}, LocaleCase{"sw", "en-US", "en", "en_US"},
        LocaleCase{"", "en-US", "en", "en_US"}, LocaleCase{"C", "en-US", "en", "en_US"},
        LocaleCase{"en-GB", "en-GB", "en", "en_GB"}, LocaleCase{"en-PH", "en-US", "en", "en_US"},
        LocaleCase{"es", "es-419", "es", "es_419"}, LocaleCase{"es-MX", "es-MX", "es", "es_419"},
        LocaleCase{"es-ES", "es-ES", "es", "es_ES"},
        // El Salvador and Paraguay have registry aliases but fold into Latin-American Spanish.
        LocaleCase{"es-SV", "es-419", "es", "es_419"}, LocaleCase{"es_PY", "es-419", "es", "es_419"},
        LocaleCase{"es-419", "es-419", "es", "es_419"}, LocaleCase{"fr-CA", "fr-CA", "fr", "fr_CA"},
        LocaleCase{"fr-BE", "fr-BE", "fr", "fr_FR"}, LocaleCase{"fr-LU", "fr-FR", "fr", "fr_FR"},
        LocaleCase{"it-CH", "it-CH", "it", "it_IT"}, LocaleCase{"nl", "nl-NL", "nl", "nl_NL"},
        LocaleCase{"nl-BE", "nl-BE", "nl", "nl_NL"}, LocaleCase{"ja", "ja-JP", "ja", "ja_JP"},
        LocaleCase{"ko-KR", "ko-KR", "ko", "ko_KR"}, LocaleCase{"ar-EG", "ar-SA", "ar", "ar_SA"},
        LocaleCase{"he", "he-IL", "he", "he_IL"}, LocaleCase{"uk", "uk-UA", "uk", "uk_UA"},
        LocaleCase{"ms", "ms-MY", "ms", "ms_MY"},
        // What the desktop environment hands over: encodings, modifiers and odd letter case.
        LocaleCase{"de_AT.UTF-8", "de-AT", "de", "de_DE"}, LocaleCase{"sr_RS@latin", "en-US", "en", "en_US"},
        LocaleCase{"PT_pt", "pt-PT", "pt-PT", "pt_PT"}, LocaleCase{"zh-hant", "zh-Hant-TW", "zh-Hant", "zh_TW"}));

TEST(ServiceLocaleCode, ReadsTagsWithEitherSeparator)
{
    const std::pair<const char *, const char *> cases[] = {
        {"de_AT", "de_DE"}, {"zh_HK", "zh_TW"}, {"zh-Hans", "zh_CN"}, {"en", "en_US"},
        {"en_ZA", "en_ZA"}, {"xx-YY", "en_US"}, {"", "en_US"}, {"es", "es_419"}};
    for (const auto &[tag, code] : cases)
        EXPECT_EQ(serviceLocaleCode(QString::fromUtf8(tag)), QString::fromUtf8(code)) << tag;
}

TEST(RightToLeft, OnlyArabicAndHebrew)
{
    EXPECT_TRUE(isRightToLeftLocale(QStringLiteral("ar-SA")));
    EXPECT_TRUE(isRightToLeftLocale(QStringLiteral("he_IL")));
    EXPECT_FALSE(isRightToLeftLocale(QStringLiteral("en-US")));
    EXPECT_FALSE(isRightToLeftLocale(QStringLiteral("hi-IN")));
}

} // namespace
} // namespace veltrana
