#include "VeltranaPhone/storage/CacheFileDirectory.h"

#include "VeltranaPhone/core/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <filesystem>

namespace veltrana {

QString CacheFileDirectory::filePath(const QString &name) const
{
    return QDir(m_path).filePath(name);
}

std::optional<QByteArray> CacheFileDirectory::read(const QString &name) const
{
    return readRegularFile(filePath(name), m_maximumFileBytes);
}

bool CacheFileDirectory::writeAtomically(const QString &name, const QByteArray &bytes) const
{
    if (!QDir().mkpath(m_path))
        return false;
    // QSaveFile writes through a link to wherever it points; a link, FIFO or device in place of
    // a cache file is damaged, so it goes and the new file takes its place. A folder stays, and
    // the write fails.
    const QFileInfo existing(filePath(name));
    if (existing.isSymLink() || (existing.exists() && !existing.isFile() && !existing.isDir()))
        (void)QFile::remove(filePath(name));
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

CacheFileDirectory::RemoveOutcome CacheFileDirectory::remove(const QString &name, QString *error) const
{
    const std::filesystem::path path(QFile::encodeName(filePath(name)).toStdString());
    std::error_code code;
    // A link is removed itself, never what it points to.
    if (std::filesystem::symlink_status(path, code).type() == std::filesystem::file_type::not_found)
        return RemoveOutcome::missing;
    std::filesystem::remove_all(path, code);
    // Gone in the meantime is as good as removed.
    if (!code || code == std::errc::no_such_file_or_directory)
        return code ? RemoveOutcome::missing : RemoveOutcome::removed;
    if (error)
        *error = QString::fromStdString(code.message());
    return RemoveOutcome::failed;
}

} // namespace veltrana
