#include "VeltranaPhone/platform/SettingsPreferencesStore.h"

#include <QMetaType>

namespace veltrana {

SettingsPreferencesStore::SettingsPreferencesStore()
    : m_settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                             QStringLiteral("brenhallow"), QStringLiteral("Veltrana")))
{
}

SettingsPreferencesStore::SettingsPreferencesStore(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

std::optional<QByteArray> SettingsPreferencesStore::bytes(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

std::optional<QString> SettingsPreferencesStore::text(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

void SettingsPreferencesStore::setBytes(const QString &key, const QByteArray &value)
{
    m_settings->setValue(key, value);
}

void SettingsPreferencesStore::setText(const QString &key, const QString &value)
{
    m_settings->setValue(key, value);
}

void SettingsPreferencesStore::remove(const QString &key)
{
    m_settings->remove(key);
}

QStringList SettingsPreferencesStore::allKeys() const
{
    return m_settings->allKeys();
}

void SettingsPreferencesStore::sync()
{
    m_settings->sync();
}

} // namespace veltrana
