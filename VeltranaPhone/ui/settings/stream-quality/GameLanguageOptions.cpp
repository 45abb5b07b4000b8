/*
 * Builds the options of the game language setting from a fixed list of codes and a function that
 * turns a list of codes into one group, with the automatic choice at its head. Titles are
 * translated, while values and identifiers stay raw, so what is stored does not depend on the
 * display language.
 */
#include "VeltranaPhone/ui/settings/stream-quality/GameLanguageOptions.h"

#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/ui/settings/text/LocaleNames.h"

namespace veltrana {

const QStringList &gameLanguageCodes()
{
    // Built once, on the first call. The space that ends each literal but the last keeps
    // neighbours such as "sv_SE" and "fi_FI" apart in the split.
    static const QStringList codes = QStringLiteral(
        "en_US en_GB fr_FR de_DE es_ES it_IT pt_BR hi_IN ja_JP ko_KR zh_CN zh_TW ru_RU ar_SA nl_NL pl_PL sv_SE "
        "fi_FI tr_TR el_GR he_IL cs_CZ da_DK hr_HR hu_HU id_ID ms_MY ro_RO sk_SK vi_VN uk_UA af_ZA sq_AL hy_AM "
        "be_BY bg_BG kn_IN ca_ES zh_SG sl_SI es_MX et_EE eu_ES fo_FO fr_CA gl_ES ka_GE gu_IN is_IS kk_KZ ky_KZ "
        "lv_LV lt_LT mk_MK mr_IN mn_MN nb_NO fa_IR pt_PT pa_IN sa_IN sr_RS sw_KE th_TH ta_IN tt_RU te_IN ur_PK "
        "uz_UZ").split(u' ');
    return codes;
}

QList<SettingOptionGroup<QString>> gameLanguageGroups(const QString &automaticValue, const QStringList &languageCodes,
                                                      const QString &displayLocaleTag)
{
    SettingOptionGroup<QString> group;
    SettingOption<QString> automatic;
    automatic.value = automaticValue;
    automatic.title = localizedString(QStringLiteral("automatic"));
    automatic.accessibilityIdentifier = QStringLiteral("automatic");
    group.options.append(automatic);
    for (const QString &code : languageCodes) {
        SettingOption<QString> option;
        option.value = code;
        option.title = languageDisplayName(code, displayLocaleTag);
        option.accessibilityIdentifier = code;
        group.options.append(option);
    }
    return {group};
}

} // namespace veltrana
