#include "VeltranaPhone/core/RegularFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrana {

namespace {

// Opening never waits: O_NONBLOCK makes a FIFO without a writer open at once, and the type is
// then checked on the descriptor itself, so nothing can be swapped in between.
int openRegular(const QString &path, qint64 maxBytes, struct stat *info)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode) || info->st_size > maxBytes) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::optional<QByteArray> readRegularFile(const QString &path, qint64 maxBytes)
{
    struct stat info {};
    const int fd = openRegular(path, maxBytes, &info);
    if (fd < 0)
        return std::nullopt;
    // The size can change while we read: read up to one byte past the cap and refuse if we get it.
    QByteArray bytes;
    bytes.resize(qsizetype(std::min<qint64>(info.st_size, maxBytes) + 1));
    qint64 total = 0;
    bool failed = false;
    while (total < qint64(bytes.size())) {
        const ssize_t got = ::read(fd, bytes.data() + total, size_t(qint64(bytes.size()) - total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0)
            break;
        total += got;
        if (total == qint64(bytes.size()) && total <= maxBytes)
            bytes.resize(qsizetype(std::min<qint64>(total * 2, maxBytes + 1)));
    }
    ::close(fd);
    if (failed || total > maxBytes)
        return std::nullopt;
    bytes.truncate(qsizetype(total));
    return bytes;
}

StoredFileState storedFileState(const QString &path, qint64 maxBytes)
{
    struct stat link {};
    if (::lstat(QFile::encodeName(path).constData(), &link) != 0)
        return errno == ENOENT ? StoredFileState::missing : StoredFileState::unusable;
    struct stat info {};
    const int fd = openRegular(path, maxBytes, &info);
    if (fd < 0)
        return StoredFileState::unusable;
    ::close(fd);
    return StoredFileState::usable;
}

} // namespace veltrana
