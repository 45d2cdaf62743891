#include "core/RegularFile.h"

#include "core/AtomicFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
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

// A buffer of megabytes is filled a page at a time, and each new page costs
// the kernel a fault (tens of microseconds on a busy virtual machine: a
// history index of 36 MB took 0.2 to 0.4 s to read that way). Large pages
// where the kernel has them take a fault per 2 MB.
void adviseLargePages(QByteArray &buffer)
{
    constexpr quintptr largePage = 2 * 1024 * 1024;
    if (quintptr(buffer.size()) < 2 * largePage)
        return;
    const auto start = (quintptr(buffer.data()) + largePage - 1) & ~(largePage - 1);
    const auto end = (quintptr(buffer.data()) + quintptr(buffer.size())) & ~(largePage - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE); // advice: a refusal changes nothing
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
    // Read into room made once for the size the file has now.
    QByteArray data(qsizetype(file.size()), Qt::Uninitialized);
    adviseLargePages(data);
    const qint64 read = file.read(data.data(), data.size());
    if (read >= 0) {
        data.truncate(read);
        data += file.readAll(); // what was added meanwhile
    }
    if (read < 0 || file.error() != QFileDevice::NoError)
        return Error::failure(QStringLiteral("File"), EIO, file.errorString());
    return data;
}

} // namespace velnote
