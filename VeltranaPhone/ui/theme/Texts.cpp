/*
 * Gives QML its localised strings by key, with language and text direction fixed at construction.
 */
#include "VeltranaPhone/ui/theme/Texts.h"

#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/localization/LocalizationLookup.h"
#include "VeltranaPhone/localization/PrintfFormat.h"
#include "VeltranaPhone/localization/SupportedLocale.h"

namespace veltrana {

// The text direction is computed from m_language, so that member must stay declared before
// m_rightToLeft.
Texts::Texts(QObject *parent)
    : QObject(parent)
    , m_language(LocalizationLookup::shared().currentLocaleTag())
    , m_rightToLeft(isRightToLeftLocale(m_language))
{
}

QString Texts::get(const QString &key) const
{
    return localizedString(key);
}

QString Texts::format(const QString &key, const QVariantList &args) const
{
    return formatPrintf(localizedString(key), args);
}

} // namespace veltrana
