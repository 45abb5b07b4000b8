/*
 * Builds a folder whose single file resists deletion, and lifts the protection again at the end.
 * Root is not held back by permission bits, so for root the file gets the immutable flag; any
 * other user gets a folder without write permission.
 */
#include "tests/support/UndeletableFolder.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace veltrana::testing {

namespace {

bool setImmutable(const QString &path, bool immutable)
{
    // Read-only on purpose: an immutable file cannot be opened for writing, not even to clear its
    // flag.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // Only this one bit changes; the file's other flags are written back as read.
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace

UndeletableFolder::UndeletableFolder(const QString &path) : m_path(path), m_inner(QDir(path).filePath(QStringLiteral("inner")))
{
    QDir().mkpath(path);
    QFile file(m_inner);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.close();
    if (::geteuid() == 0)
        m_immutable = setImmutable(m_inner, true);
    else
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
    // Check for real: some file systems take neither.
    m_stuck = !QFile(m_inner).remove() && QFile::exists(m_inner);
}

UndeletableFolder::~UndeletableFolder()
{
    // The flag has to go first, or the removal below would fail on the inner file.
    if (m_immutable)
        setImmutable(m_inner, false);
    QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir(m_path).removeRecursively();
}

} // namespace veltrana::testing
