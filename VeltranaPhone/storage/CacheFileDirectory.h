#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrana {

// Plain, blocking file work in one folder; callers run it off the main thread. Names are single
// path components chosen by the store, never paths.
class CacheFileDirectory
{
public:
    enum class RemoveOutcome {
        removed,
        missing,
        failed,
    };

    explicit CacheFileDirectory(QString path) : m_path(std::move(path)) {}

    [[nodiscard]] const QString &path() const { return m_path; }
    [[nodiscard]] QString filePath(const QString &name) const;

    // Absent for a missing or unreadable file.
    [[nodiscard]] std::optional<QByteArray> read(const QString &name) const;
    // Written to a temporary file and renamed into place, so a reader sees the old file or the
    // new one, never half of it. Creates the folder when needed. Returns false on failure.
    [[nodiscard]] bool writeAtomically(const QString &name, const QByteArray &bytes) const;
    // Names of the files in the folder, sorted; absent when the folder cannot be listed.
    [[nodiscard]] std::optional<QStringList> list() const;
    // Removes a file, or a folder with everything in it.
    [[nodiscard]] RemoveOutcome remove(const QString &name) const;

private:
    QString m_path;
};

} // namespace veltrana
