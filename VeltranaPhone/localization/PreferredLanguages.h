#pragma once

#include <QStringList>

#include <functional>

namespace veltrana {

// The user's preferred languages, most preferred first, as locale identifiers ("de-AT",
// "pt_BR"). Injected so that tests choose the language without touching the desktop's.
using PreferredLanguagesSource = std::function<QStringList()>;

// The desktop's preferred languages. VELTRANA_LANGUAGE, when set and not empty, replaces them
// (a list separated by ":" or ",", as in LANGUAGE), so a run can be started in any language.
[[nodiscard]] QStringList systemPreferredLanguages();

} // namespace veltrana
