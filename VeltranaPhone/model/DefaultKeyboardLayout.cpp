#include "VeltranaPhone/model/DefaultKeyboardLayout.h"

#include "VeltranaPhone/localization/SupportedLocale.h"

#include <QLocale>

namespace veltrana {

QString keyboardLayoutForLocale(const QString &localeIdentifier)
{
    return serviceLocaleCode(supportedLocaleIdentifier(localeIdentifier))
        .replace(QLatin1Char('_'), QLatin1Char('-'));
}

QString defaultKeyboardLayout()
{
    // A function-local static is initialised once, safely under concurrent first use.
    static const QString layout = keyboardLayoutForLocale(QLocale::system().name());
    return layout;
}

} // namespace veltrana
