#include "VeltranaPhone/storage/CacheFileDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace veltrana {

QString CacheFileDirectory::filePath(const QString &name) const
{
    return QDir(m_path).filePath(name);
}

std::optional<QByteArray> CacheFileDirectory::read(const QString &name) const
{
    QFile file(filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

bool CacheFileDirectory::writeAtomically(const QString &name, const QByteArray &bytes) const
{
    if (!QDir().mkpath(m_path))
        return false;
    QSaveFile file(filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

std::optional<QStringList> CacheFileDirectory::list() const
{
    QDir directory(m_path);
    if (!directory.exists() || !QFileInfo(m_path).isReadable())
        return std::nullopt;
    return directory.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

CacheFileDirectory::RemoveOutcome CacheFileDirectory::remove(const QString &name) const
{
    const QString path = filePath(name);
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return RemoveOutcome::missing;
    bool removed = false;
    if (info.isDir() && !info.isSymLink())
        removed = QDir(path).removeRecursively();
    else
        removed = QFile::remove(path);
    if (removed)
        return RemoveOutcome::removed;
    // Gone in the meantime is as good as removed.
    const QFileInfo after(path);
    return after.exists() || after.isSymLink() ? RemoveOutcome::failed : RemoveOutcome::missing;
}

} // namespace veltrana
