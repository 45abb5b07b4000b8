#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace veltrana::test {

// A folder in which nothing can be created, replaced or removed. Tests run as root, whom mode
// bits do not stop, so there the folder is made immutable instead. `works()` is false on a file
// system that takes neither; tests skip then.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(QString path) : m_path(std::move(path))
    {
        QDir().mkpath(m_path);
        if (::geteuid() == 0)
            m_immutable = setImmutable(true);
        else
            QFile::setPermissions(m_path, QFile::ReadOwner | QFile::ExeOwner);
        QFile probe(QDir(m_path).filePath(QStringLiteral(".probe")));
        m_works = !probe.open(QIODevice::WriteOnly);
        if (!m_works)
            probe.remove();
    }

    ~ReadOnlyFolder()
    {
        if (m_immutable)
            setImmutable(false);
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    [[nodiscard]] bool works() const { return m_works; }

private:
    bool setImmutable(bool on) const
    {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    QString m_path;
    bool m_immutable = false;
    bool m_works = false;
};

} // namespace veltrana::test
