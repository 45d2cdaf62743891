/*
 * Names and writes export files. Base names are reduced to plain file names, and a free name is
 * claimed by exclusively creating an empty placeholder. Content is then written over it through
 * the atomic writers, and any failure is rewrapped as an "Export" writeFailed error that keeps the
 * system's description. saveToDownloads chains the steps: locate Downloads, create it when
 * missing, claim a name, write, and remove the placeholder if the write fails. The shown-path
 * helpers turn written paths into the form messages use.
 */
#include "core/export/ExportFiles.h"

#include "core/AtomicFile.h"
#include "core/StandardFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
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
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The folder as messages name it: Downloads by its plain name.
QString shownFolder(const QString &path)
{
    const QString folder = QDir::cleanPath(path);
    // Both sides are cleaned, so a trailing slash or ".." in either path still matches
    // ~/Downloads.
    if (folder == QDir::cleanPath(QDir::homePath() + QStringLiteral("/Downloads")))
        return QStringLiteral("Downloads");
    return StandardFolders::shownPath(folder);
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
    // dot > 0 keeps a leading dot, so ".notes" stays ".notes", while "a.b.mp4" gives "a.b".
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

QString shownDownloadsPath(const QString &writtenPath)
{
    const QFileInfo written(writtenPath);
    const QString shown = shownFolder(written.absolutePath());
    // Avoids a doubled separator when the shown folder already ends in a slash.
    return shown.endsWith(QLatin1Char('/')) ? shown + written.fileName() : shown + QLatin1Char('/') + written.fileName();
}

QString shownDownloadsFolder()
{
    return shownFolder(StandardFolders::downloads());
}

Expected<QString> claimFreeName(const QString &path, FreeNameRule rule)
{
    // With no slash, slash is -1, so folder is empty and name is the whole path.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash + 1);
    const QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    // From "/d/Report.txt", dashNumber gives "/d/Report-2.txt" for n = 1, then "-3"; the other
    // rule gives "/d/Report (1).txt", then "(2)". A name like ".env" has no extension and gets
    // "-2" appended whole.
    const auto variant = [&](qint64 n) {
        return rule == FreeNameRule::dashNumber
                   ? folder + base + QLatin1Char('-') + QString::number(n + 1) + extension
                   : folder + base + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + extension;
    };

    QString candidate = path;
    for (qint64 n = 1;; ++n) {
        if (createExclusively(candidate))
            return candidate;
        // errno is read straight after the failed open, before any other call can change it. Only
        // EEXIST moves on to the next variant, so the loop ends on the first claim or on the first
        // other error.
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
    if (const std::optional<Error> failure = writeFileAtomically(path, bytes))
        return writeFailure(failure->description);
    return std::nullopt;
}

std::optional<Error> copyFileAtomically(const QString &source, const QString &target)
{
    const QString from = QFileInfo(source).canonicalFilePath();
    // canonicalFilePath is empty for a missing file, so a missing source skips this check and is
    // left for the copy to report.
    if (!from.isEmpty() && from == QFileInfo(target).canonicalFilePath())
        return std::nullopt;
    if (const std::optional<Error> failure = copyRegularFileAtomically(source, target))
        return writeFailure(failure->description);
    return std::nullopt;
}

Expected<QString> saveUnderFreeName(const QString &path, FreeNameRule rule, const QByteArray &bytes)
{
    Expected<QString> target = claimFreeName(path, rule);
    if (!target)
        return target;
    if (std::optional<Error> failure = saveFileAtomically(target.value(), bytes)) {
        // Removes the empty placeholder claimed above, so a failed write leaves no file behind.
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
    // A fresh account may not have the folder yet; the desktop makes it on
    // first use as well.
    std::error_code error;
    // The error_code overload reports a failure instead of throwing, and a folder that already
    // exists is not an error.
    std::filesystem::create_directories(QFile::encodeName(QFileInfo(*place).absolutePath()).toStdString(), error);
    if (error)
        return writeFailure(QStringLiteral("cannot create %1: %2")
                                .arg(QFileInfo(*place).absolutePath(), QString::fromLocal8Bit(error.message())));
    return saveUnderFreeName(*place, FreeNameRule::dashNumber, bytes);
}

} // namespace velnote
