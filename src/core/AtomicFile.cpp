#include "core/AtomicFile.h"

#include "core/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velnote
{

namespace
{

constexpr qsizetype copyChunk = 1024 * 1024;
// A large file is passed on to the disk as it grows, this much at a time, so
// the sync in commit() waits for the last few megabytes rather than the
// whole file (a model download is hundreds of megabytes).
constexpr qint64 writeBehindBytes = 8 * 1024 * 1024;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// The file that is really replaced: the target of a link that leads to an
// existing file, else the path itself.
QString resolvedTarget(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink()) {
        const QString target = info.canonicalFilePath();
        if (!target.isEmpty())
            return target;
    }
    return path;
}

QString hiddenPartialName(const QString &target)
{
    const QFileInfo info(target);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') +
           QString::number(QRandomGenerator::global()->generate64(), 36);
}

bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) { // a device that takes nothing
            errno = EIO;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

QMutex syncOverrideMutex;
FileSyncOverride::Sync syncOverride; // guarded by syncOverrideMutex

} // namespace

QString systemErrorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

Error fileError(int code)
{
    return Error::failure(QStringLiteral("File"), code, systemErrorText(code));
}

int FileSyncOverride::systemSync(int fd, SyncScope scope)
{
    const int result = scope == SyncScope::data ? ::fdatasync(fd) : ::fsync(fd);
    return result == 0 ? 0 : errno;
}

FileSyncOverride::FileSyncOverride(Sync sync)
{
    const QMutexLocker lock(&syncOverrideMutex);
    syncOverride = std::move(sync);
}

FileSyncOverride::~FileSyncOverride()
{
    const QMutexLocker lock(&syncOverrideMutex);
    syncOverride = nullptr;
}

std::optional<Error> syncToDisk(int fd, SyncScope scope)
{
    FileSyncOverride::Sync sync;
    {
        const QMutexLocker lock(&syncOverrideMutex);
        sync = syncOverride;
    }
    const int code = sync ? sync(fd, scope) : FileSyncOverride::systemSync(fd, scope);
    if (code == 0 || code == EINVAL)
        return std::nullopt;
    return fileError(code);
}

AtomicFile::AtomicFile(QString path, std::optional<QString> partialPath)
    : m_path(std::move(path)), m_partialPath(partialPath.value_or(QString())), m_namedPartial(partialPath.has_value())
{
}

AtomicFile::~AtomicFile()
{
    discard();
}

std::optional<Error> AtomicFile::open()
{
    // A named partial file lies beside the path itself, so the rename stays
    // on one file system: the path is then replaced as it is, link or not.
    m_target = m_namedPartial ? m_path : resolvedTarget(m_path);
    struct stat existing {};
    const bool replaces = ::stat(encoded(m_target).constData(), &existing) == 0 && S_ISREG(existing.st_mode);
    for (int attempt = 0; m_fd < 0; ++attempt) {
        if (!m_namedPartial)
            m_partialPath = hiddenPartialName(m_target);
        else
            ::unlink(encoded(m_partialPath).constData());
        // 0666 less the umask, as any new file; O_EXCL never writes through a link.
        m_fd = ::open(encoded(m_partialPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (m_fd < 0 && (errno != EEXIST || attempt >= 16)) {
            const int code = errno;
            m_partialPath.clear();
            return fileError(code);
        }
    }
    if (replaces)
        ::fchmod(m_fd, existing.st_mode & 07777);
    m_written = m_handedToDisk = 0;
    return std::nullopt;
}

std::optional<Error> AtomicFile::write(QByteArrayView bytes)
{
    if (m_fd < 0)
        return fileError(EBADF);
    if (!writeAll(m_fd, bytes.data(), bytes.size()))
        return fileError(errno);
    m_written += bytes.size();
    if (m_written - m_handedToDisk >= writeBehindBytes) {
        // Starts the write-back without waiting for it; a failure shows in commit()'s sync.
        ::sync_file_range(m_fd, m_handedToDisk, m_written - m_handedToDisk, SYNC_FILE_RANGE_WRITE);
        m_handedToDisk = m_written;
    }
    return std::nullopt;
}

std::optional<Error> AtomicFile::commit()
{
    if (m_fd < 0)
        return fileError(EBADF);
    // A file system may report a full disk only when the data is synced, and
    // a close can fail too: the new file takes the name only after both.
    if (std::optional<Error> failure = syncToDisk(m_fd, SyncScope::data)) {
        discard();
        return failure;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        const int code = errno;
        discard();
        return fileError(code);
    }
    if (::rename(encoded(m_partialPath).constData(), encoded(m_target).constData()) != 0) {
        const int code = errno;
        discard();
        return fileError(code);
    }
    m_partialPath.clear();
    return std::nullopt;
}

void AtomicFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_partialPath.isEmpty()) {
        ::unlink(encoded(m_partialPath).constData());
        m_partialPath.clear();
    }
}

std::optional<Error> writeFileAtomically(const QString &path, QByteArrayView bytes)
{
    AtomicFile file(path);
    if (std::optional<Error> failure = file.open())
        return failure;
    if (std::optional<Error> failure = file.write(bytes))
        return failure;
    return file.commit();
}

std::optional<Error> copyRegularFileAtomically(const QString &source, const QString &destination)
{
    QFile input;
    QString why;
    if (!openRegularFile(input, source, &why))
        return Error::failure(QStringLiteral("File"), errno, why);
    AtomicFile file(destination);
    if (std::optional<Error> failure = file.open())
        return failure;
    QByteArray chunk(copyChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 read = input.read(chunk.data(), chunk.size());
        if (read < 0)
            return Error::failure(QStringLiteral("File"), EIO, input.errorString());
        if (read == 0)
            break;
        if (std::optional<Error> failure = file.write(QByteArrayView(chunk.constData(), read)))
            return failure;
    }
    return file.commit();
}

} // namespace velnote
