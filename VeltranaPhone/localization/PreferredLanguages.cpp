/*
 * Reads the preferred languages from an environment variable or, failing that, from Qt's system
 * locale.
 */
#include "VeltranaPhone/localization/PreferredLanguages.h"

#include <QLocale>
#include <QRegularExpression>

namespace veltrana {

QStringList systemPreferredLanguages()
{
    const QString chosen = qEnvironmentVariable("VELTRANA_LANGUAGE").trimmed();
    if (!chosen.isEmpty()) {
        static const QRegularExpression separators(QStringLiteral("[:,]"));
        QStringList languages;
        for (const QString &part : chosen.split(separators, Qt::SkipEmptyParts)) {
            if (const QString language = part.trimmed(); !language.isEmpty())
                languages << language;
        }
        // A value of separators alone, such as ":", gives an empty list here, not the desktop's
        // languages.
        return languages;
    }
    return QLocale::system().uiLanguages();
}

} // namespace veltrana
