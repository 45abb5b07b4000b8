#pragma once

#include <QStringList>

namespace veltrana {

// Sorts names as a file browser does in the user's locale: numbers inside names by value
// ("Race 2" before "Race 10"), case and accents weighed as the locale weighs them. Under the C
// locale (a bare shell, a service) collation would fall back to code-unit order, so English rules
// stand in there.
void sortNamesForDisplay(QStringList &names);

} // namespace veltrana
