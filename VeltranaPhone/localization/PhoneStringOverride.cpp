/*
 * Decides which keys take their text from this edition ahead of the ordinary tables. The display
 * name is a constant for every locale, whereas the other overrides are a fixed key set whose
 * wording is read from the English table, and only for English tags. hasPhoneStringOverride tests
 * the key alone; phoneStringOverride adds the locale.
 */
#include "VeltranaPhone/localization/PhoneStringOverride.h"

#include "VeltranaPhone/localization/LocalizationRegistry.h"

#include <QSet>

namespace veltrana {

namespace {

// The English texts of these keys are this edition's own wording; en.json holds them, so the
// override and the table cannot drift apart and the translators translate what users read.
const QSet<QString> &overriddenKeys()
{
    static const QSet<QString> keys{
        QStringLiteral("app_tagline"),
        QStringLiteral("gfn_frame_rate_display_unavailable"),
        QStringLiteral("gfn_frame_rate_display_and_membership_unavailable"),
        QStringLiteral("chroma_sampling_description"),
        QStringLiteral("text_input_buttons_description"),
        QStringLiteral("text_input_hold_delay_description"),
        QStringLiteral("cache_clear_failed_message"),
        QStringLiteral("reset_all_data_confirmation_message"),
        QStringLiteral("reset_active_service_confirmation_message"),
        QStringLiteral("controller_text_entry_title"),
        QStringLiteral("controller_text_entry_unsupported_characters"),
        QStringLiteral("controller_text_entry_unsupported_layout"),
        QStringLiteral("controller_text_entry_send_failed"),
        QStringLiteral("refresh_library_description"),
        QStringLiteral("refresh_importing"),
        QStringLiteral("gfn_to_veltrana"),
        QStringLiteral("no_connected_libraries"),
        QStringLiteral("microphone_permission_denied_message"),
    };
    return keys;
}

} // namespace

QString applicationDisplayName()
{
    return QStringLiteral("Quorvane");
}

std::optional<QString> phoneStringOverride(const QString &key, const QString &localeTag)
{
    // Tested before the locale, so "app_name" gets the same answer for "de-AT" and "en-US".
    if (key == u"app_name")
        return applicationDisplayName();
    // "app_tagline" gives nothing for "de-AT", but the text of en.json for "en-GB".
    if (!localeTag.startsWith(u"en") || !overriddenKeys().contains(key))
        return std::nullopt;
    return englishLanguageTable().text(key);
}

bool hasPhoneStringOverride(const QString &key)
{
    // Has to accept the same keys as phoneStringOverride, or a lookup that asks here first would
    // miss an override.
    return key == u"app_name" || overriddenKeys().contains(key);
}

} // namespace veltrana
