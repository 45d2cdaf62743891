/*
 * Writes export files so that no half-written file is ever left under the target name. Content
 * goes through QSaveFile. A new Downloads file first claims a free name by being created
 * exclusively, is then overwritten atomically, and is removed again if that write fails. Names are
 * made plain by replacing path separators, so a file name cannot point a write into another
 * folder. Every failure becomes an "Export" domain error carrying the system's description.
 */
#include "export/ExportFiles.h"

#include "core/StandardFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velnote
{

namespace
{

Error writeFailure(const QString &description)
{
    return Error::failure(QStringLiteral("Export"), int(ExportFileError::writeFailed), description);
}

// Creates `path` as a new empty file; false with errno set when anything is
// already there (O_EXCL refuses links too, dangling ones included).
bool createExclusively(const QString &path)
{
    // The 0666 mode is narrowed by the process umask. The descriptor is closed at once, since the
    // content is written later through QSaveFile.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Writes all of `bytes`; on failure the device's error string carries the
// system's reason. A short write sets no error of its own ("Unknown error"),
// so the rest is tried again: that attempt fails with the reason, such as
// "No space left on device" or "File too large".
bool writeAll(QFileDevice &file, const char *bytes, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 written = file.write(bytes + done, size - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

QString plainFileName(const QString &name)
{
    QString plain = name;
    plain.replace(QLatin1Char('/'), QLatin1Char('_'));
    plain.replace(QChar(0), QLatin1Char('_'));
    return plain;
}

QString exportBaseName(const QString &sourcePath, const QString &fallback)
{
    if (sourcePath.isEmpty())
        return plainFileName(fallback);
    QString name = sourcePath.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // dot > 0 keeps a leading dot, so ".bashrc" stays whole, while "talk.final.mp4" becomes
    // "talk.final".
    if (dot > 0)
        name.truncate(dot);
    return plainFileName(name);
}

std::optional<QString> downloadsURL(const QString &fileName)
{
    const QString folder = StandardFolders::downloads();
    if (folder.isEmpty())
        return std::nullopt;
    return QDir(folder).filePath(plainFileName(fileName));
}

Expected<QString> claimFreeName(const QString &path, FreeNameRule rule)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // With no slash, slash is -1, so the folder is empty and the name is the whole path.
    const QString folder = path.left(slash + 1);
    const QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const auto variant = [&](qint64 n) {
        // dashNumber starts at 2: n = 1 gives "Report-2.txt" and n = 2 gives "Report-3.txt". The
        // other rule gives "Report (1).txt", then "Report (2).txt".
        return rule == FreeNameRule::dashNumber
                   ? folder + base + QLatin1Char('-') + QString::number(n + 1) + extension
                   : folder + base + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + extension;
    };

    QString candidate = path;
    for (qint64 n = 1;; ++n) {
        if (createExclusively(candidate))
            return candidate;
        // Only an existing name moves on to the next variant. Any other failure, such as a missing
        // folder or no permission, ends the search with its reason.
        if (errno != EEXIST)
            return writeFailure(QString::fromLocal8Bit(std::strerror(errno)));
        candidate = variant(n);
    }
}

Expected<QString> uniqueDownloadsURL(const QString &path)
{
    return claimFreeName(path, FreeNameRule::dashNumber);
}

std::optional<Error> saveFileAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return writeFailure(file.errorString());
    if (!writeAll(file, bytes.constData(), bytes.size())) {
        const QString description = file.errorString();
        // The reason is read before cancelWriting() discards the temporary file, so the error
        // reported is the write's own.
        file.cancelWriting();
        return writeFailure(description);
    }
    if (!file.commit())
        return writeFailure(file.errorString());
    return std::nullopt;
}

std::optional<Error> copyFileAtomically(const QString &source, const QString &target)
{
    const QString from = QFileInfo(source).canonicalFilePath();
    // Canonical paths resolve links and relative parts, so copying a file onto itself under
    // another name changes nothing. An empty canonical path means the source does not exist, and
    // the open below reports that.
    if (!from.isEmpty() && from == QFileInfo(target).canonicalFilePath())
        return std::nullopt;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return writeFailure(in.errorString());
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return writeFailure(out.errorString());
    constexpr qint64 pieceSize = 1 << 20;
    // One 1 MiB buffer is reused for each read, so a large file is never held in memory whole.
    QByteArray piece(pieceSize, Qt::Uninitialized);
    for (;;) {
        const qint64 read = in.read(piece.data(), pieceSize);
        if (read < 0) {
            out.cancelWriting();
            return writeFailure(in.errorString());
        }
        if (read == 0)
            break;
        if (!writeAll(out, piece.constData(), read)) {
            const QString description = out.errorString();
            out.cancelWriting();
            return writeFailure(description);
        }
    }
    if (!out.commit())
        return writeFailure(out.errorString());
    return std::nullopt;
}

Expected<QString> saveUnderFreeName(const QString &path, FreeNameRule rule, const QByteArray &bytes)
{
    Expected<QString> target = claimFreeName(path, rule);
    if (!target)
        return target;
    if (std::optional<Error> failure = saveFileAtomically(target.value(), bytes)) {
        // Without this, the claimed empty file would stay behind under the free name.
        QFile::remove(target.value());
        return *failure;
    }
    return target;
}

Expected<QString> saveToDownloads(const QString &fileName, const QByteArray &bytes)
{
    const std::optional<QString> place = downloadsURL(fileName);
    if (!place)
        return Error::failure(QStringLiteral("Export"), int(ExportFileError::noDownloadsFolder),
                              QStringLiteral("No Downloads folder"));
    return saveUnderFreeName(*place, FreeNameRule::dashNumber, bytes);
}

} // namespace velnote
