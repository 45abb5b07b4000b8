#pragma once

#include <QString>
#include <QVariantList>

namespace veltrana {

// Fills a printf-style text from the language tables ("%d games", "%1$@ on %2$@") with `args`.
// The tables come from translators, so a text may carry a placeholder without an argument or one
// of the wrong kind: such a placeholder is left as written (or filled with the argument's text),
// never read past the list. Understood: %d %i %u %ld %lld %lu %@ %s %f %.Nf %%, each optionally
// positional (%N$…).
[[nodiscard]] QString formatPrintf(const QString &format, const QVariantList &args);

} // namespace veltrana
