#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velnote::test
{

// A small tmpfs mounted over a test's folder: a disk that really fills up.
// Needs root (CI runs as root); tests skip when mounting is not allowed.
// Unmounted when it goes out of scope.
class SmallTmpfs
{
public:
    SmallTmpfs() = default;
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;
    ~SmallTmpfs()
    {
        if (!m_folder.isEmpty())
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }

    // Mounts `bytes` of tmpfs at `folder` (made when missing), with room for
    // `files` files and folders (its own root among them) when given. The
    // reason when it cannot.
    QString mount(const QString &folder, qint64 bytes, qint64 files = 0)
    {
        QDir().mkpath(folder);
        QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
        if (files > 0)
            options += ",nr_inodes=" + QByteArray::number(files);
        if (::mount("velnote-test", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData()) != 0)
            return QStringLiteral("cannot mount a tmpfs (%1); run as root")
                .arg(QString::fromLocal8Bit(std::strerror(errno)));
        m_folder = folder;
        return {};
    }

    // Takes every free byte with a hidden filler file, then gives `leave`
    // bytes back; true when the disk was full.
    bool fill(qint64 leave = 0) const
    {
        const QByteArray path = QFile::encodeName(m_folder + QStringLiteral("/.filler"));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray chunk(4096, 'f');
        while (::write(fd, chunk.constData(), size_t(chunk.size())) > 0) {
        }
        bool full = errno == ENOSPC;
        // Partial pages: take single bytes until nothing fits.
        while (full && ::write(fd, "f", 1) == 1) {
        }
        const off_t size = ::lseek(fd, 0, SEEK_END);
        if (leave > 0)
            full = full && ::ftruncate(fd, size > leave ? size - leave : 0) == 0;
        ::close(fd);
        return full;
    }

    // Frees the filler's space again.
    void drain() const { QFile::remove(m_folder + QStringLiteral("/.filler")); }

private:
    QString m_folder;
};

} // namespace velnote::test

// Mounts `fs` at `folder` (with SmallTmpfs::mount's further arguments) or
// skips the test with the reason.
#define VELNOTE_MOUNT_TMPFS(fs, folder, ...)                                                                           \
    do {                                                                                                               \
        const QString why = (fs).mount((folder), __VA_ARGS__);                                                         \
        if (!why.isEmpty())                                                                                            \
            QSKIP(qPrintable(why));                                                                                    \
    } while (false)
