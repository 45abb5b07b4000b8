/*
 * Sorts names in place with a locale-aware collator; the sort is stable, so names the collator
 * finds equal keep the order they came in.
 */
#include "VeltranaPhone/VirtualControllerKit/NameOrder.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace veltrana {

void sortNamesForDisplay(QStringList &names)
{
    QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    std::stable_sort(names.begin(), names.end(), [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
}

} // namespace veltrana
