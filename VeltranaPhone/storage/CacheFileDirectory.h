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

    // Far above any catalog the service sends, far below what would hurt to hold in memory.
    static constexpr qint64 defaultMaximumFileBytes = 64 * 1024 * 1024;

    explicit CacheFileDirectory(QString path, qint64 maximumFileBytes = defaultMaximumFileBytes)
        : m_path(std::move(path)), m_maximumFileBytes(maximumFileBytes)
    {
    }

    [[nodiscard]] const QString &path() const { return m_path; }
    [[nodiscard]] QString filePath(const QString &name) const;

    // Absent for a missing or unreadable file, for anything that is not a regular file (a FIFO,
    // a device, a link to one) and for a file larger than the cap: all read as damaged.
    [[nodiscard]] std::optional<QByteArray> read(const QString &name) const;
    // Written to a temporary file and renamed into place, so a reader sees the old file or the
    // new one, never half of it. Creates the folder when needed; replaces a link or special
    // file in the way instead of writing through it. Returns false on failure.
    [[nodiscard]] bool writeAtomically(const QString &name, const QByteArray &bytes) const;
    // Names of the files in the folder, sorted; absent when the folder cannot be listed.
    [[nodiscard]] std::optional<QStringList> list() const;
    // Removes a file, or a folder with everything in it; `error` (when given) says why it failed.
    [[nodiscard]] RemoveOutcome remove(const QString &name, QString *error = nullptr) const;

private:
    QString m_path;
    qint64 m_maximumFileBytes;
};

} // namespace veltrana
