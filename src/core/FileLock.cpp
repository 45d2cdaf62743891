#include "core/FileLock.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace velnote
{

namespace
{

// False only while someone else holds the lock. A file system that keeps no
// locks (some network and FUSE ones) lets everyone through, as before locks.
bool lockWithoutWaiting(int descriptor)
{
    int result = 0;
    do {
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 || errno != EWOULDBLOCK;
}

// Still under a name: a holder ends a file by removing it before it lets go.
bool stillNamed(int descriptor)
{
    struct stat st {
    };
    return ::fstat(descriptor, &st) == 0 && st.st_nlink > 0;
}

} // namespace

FileLock::~FileLock()
{
    release();
}

FileLock::FileLock(FileLock &&other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}

FileLock &FileLock::operator=(FileLock &&other) noexcept
{
    if (this != &other) {
        release();
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

FileLock FileLock::onNewFile(int descriptor)
{
    const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return {};
    FileLock lock(own);
    if (!lockWithoutWaiting(own) || !stillNamed(own))
        lock.release();
    return lock;
}

FileLock FileLock::claim(const QString &path)
{
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return {};
    FileLock lock(descriptor);
    struct stat st {
    };
    if (::fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
        !lockWithoutWaiting(descriptor) || !stillNamed(descriptor))
        lock.release();
    return lock;
}

void FileLock::release()
{
    if (m_descriptor >= 0)
        ::close(std::exchange(m_descriptor, -1));
}

} // namespace velnote
