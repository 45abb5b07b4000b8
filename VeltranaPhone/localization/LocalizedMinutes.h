#pragma once

#include <QString>

namespace veltrana {

// A whole number of minutes with the unit written out in the locale's language ("5 minutes",
// "5 Minuten", "5 دقائق"); `localeIdentifier` is a tag such as "de-AT" or "de_AT".
[[nodiscard]] QString localizedMinutes(int minutes, const QString &localeIdentifier);

} // namespace veltrana
