#pragma once

#include <QString>

namespace veltrana {

// The parts of a locale identifier that the language choice looks at. We parse tags ourselves:
// QLocale maps every tag it does not know to "C", which would send a Catalan or Malay user to
// English and lose the region that picks a Spanish or Chinese variant.
struct LocaleTag
{
    QString language; // lower case ("de"); empty when the identifier has none
    QString script; // title case ("Hant"); empty when absent
    QString region; // upper case ("AT", "419"); empty when absent
    QString identifier; // the identifier as given, without encoding or modifier suffixes
};

// Reads "de-AT", "de_AT", "zh-Hant-TW", "es-419", "pt_BR.UTF-8", "sr@latin" and the like. Any
// text is accepted; what cannot be read as a subtag is left out.
[[nodiscard]] LocaleTag parseLocaleTag(const QString &identifier);

} // namespace veltrana
