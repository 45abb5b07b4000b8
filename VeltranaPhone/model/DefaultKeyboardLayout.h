#pragma once

#include <QString>

namespace veltrana {

// The keyboard-layout tag a fresh stream-settings record announces ("en-US"): the device's
// locale as the service's locale code, with a hyphen. Taken from the locale at first use and kept
// for the life of the process, so a record's default does not change under a running stream.
[[nodiscard]] QString defaultKeyboardLayout();

// The same mapping for a given locale identifier ("de_AT" gives "de-DE"), without the memo.
[[nodiscard]] QString keyboardLayoutForLocale(const QString &localeIdentifier);

} // namespace veltrana
