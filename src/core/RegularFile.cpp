#include "core/RegularFile.h"

#include "core/AtomicFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velnote
{

namespace
{

QString notRegularText()
{
    return QStringLiteral("Not a regular file");
}

QString reasonFor(int code)
{
    return code == EINVAL ? notRegularText() : systemErrorText(code);
}

} // namespace

int openRegularFile(const QString &path)
{
    if (path.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    // O_NONBLOCK: opening a pipe for reading would otherwise wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st {};
    const int code = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
    if (code != 0) {
        ::close(fd);
        errno = code;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool isReadableRegularFile(const QString &path)
{
    const int fd = openRegularFile(path);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool openRegularFile(QFile &file, const QString &path, QString *why)
{
    const int fd = openRegularFile(path);
    if (fd < 0) {
        const int code = errno;
        if (why)
            *why = reasonFor(code);
        errno = code;
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (why)
            *why = file.errorString();
        return false;
    }
    return true;
}

Expected<QByteArray> readRegularFile(const QString &path)
{
    QFile file;
    QString why;
    if (!openRegularFile(file, path, &why)) {
        const int code = errno;
        return Error::failure(QStringLiteral("File"), code, why);
    }
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Error::failure(QStringLiteral("File"), EIO, file.errorString());
    return data;
}

} // namespace velnote
