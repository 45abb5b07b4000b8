#include "VeltranaPhone/platform/SettingsPreferencesStore.h"

#include "VeltranaPhone/core/RegularFile.h"

#include <QDebug>
#include <QFile>
#include <QMetaType>
#include <QStandardPaths>

#include <cstdio>

namespace veltrana {

namespace {

// Preferences hold small values; a file past this is damaged, not a big collection.
constexpr qint64 maximumFileBytes = 16 * 1024 * 1024;

// QSettings opens and reads its whole file as soon as it is made: a FIFO there would hold
// start-up for ever and a link to /dev/zero would read until memory runs out. Anything but a
// regular file within the cap is damaged, like a file of damaged content: it is moved aside
// (kept for a person to look at) and the store starts empty, so the first write makes a new
// file. When it cannot be moved, the store keeps its values in memory for this run.
QString usableFilePath(const QString &path)
{
    if (storedFileState(path, maximumFileBytes) != StoredFileState::unusable)
        return path;
    const QString aside = path + QStringLiteral(".damaged");
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0) {
        qWarning().noquote() << "Preferences file is not a regular file of a usable size; moved it to" << aside;
        return path;
    }
    qWarning().noquote() << "Preferences file is not a regular file of a usable size and cannot be moved:"
                         << path << "- preferences are kept in memory only";
    return QString();
}

QString applicationFilePath()
{
    // Where QSettings keeps the user's INI file for this organisation and application.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/brenhallow/Veltrana.ini");
}

} // namespace

SettingsPreferencesStore::SettingsPreferencesStore() : SettingsPreferencesStore(applicationFilePath()) {}

SettingsPreferencesStore::SettingsPreferencesStore(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(usableFilePath(filePath), QSettings::IniFormat))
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
