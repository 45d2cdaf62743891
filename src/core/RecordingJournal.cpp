/*
 * Writes, extends, finds and removes recovery notes for recordings. begin() writes one compact
 * JSON line under a held lock, noteFinal() appends further lines, and end() removes the note
 * before releasing its lock. pending() claims notes no one holds and rebuilds each from its first
 * line plus the last parsable later one. fileIdentity() records "<device>:<inode>", so that a
 * recovery can tell the file at a path is still the one noted.
 */
#include "core/RecordingJournal.h"

#include "core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace velnote
{

namespace
{

const QString suffix = QStringLiteral(".journal");
const QString prefix = QStringLiteral("recording-");
// A note larger than this reads as empty, so its kind is empty and pending() skips it.
constexpr qint64 largestNote = 64 * 1024;

// What the claimed note holds, read through its lock: the file that was
// locked, whatever now has its name.
QByteArray readClaimed(const FileLock &lock)
{
    struct stat st {
    };
    QFile file;
    // fstat on the locked descriptor, so the size is that of the locked file. DontCloseHandle
    // leaves the descriptor to the lock.
    if (::fstat(lock.descriptor(), &st) != 0 || st.st_size > largestNote ||
        !file.open(lock.descriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return {};
    return file.read(largestNote);
}

} // namespace

QString RecordingJournal::fileIdentity(const QString &path)
{
    struct stat st {
    };
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // Device 2049 and inode 131 give "2049:131".
    return QString::number(quint64(st.st_dev)) + QLatin1Char(':') + QString::number(quint64(st.st_ino));
}

bool RecordingJournal::isNotedFile(const QString &path, const QString &noted, bool acceptUnnoted)
{
    if (path.isEmpty())
        return false;
    if (noted.isEmpty())
        return acceptUnnoted;
    // A missing file gives an empty identity, which never equals a non-empty note, so the answer
    // is false.
    return fileIdentity(path) == noted;
}

QString recordingUnprotectedText(const QString &reason)
{
    return QStringLiteral("This recording is not protected against a crash: its recovery note could not be written "
                          "(%1). Should Velnote end before the recording reaches the history, the next start cannot "
                          "recover it.")
        .arg(reason);
}

std::optional<Error> RecordingJournal::noteFinal(const QString &journalPath, const QString &finalPath,
                                                bool mixPending, const QString &madeAs)
{
    // With `madeAs`, the identity is taken before the rename, which keeps device and inode.
    const QString file = fileIdentity(madeAs.isEmpty() ? finalPath : madeAs);
    if (file.isEmpty())
        return fileError(ENOENT);
    // Appended in place: the note keeps its file, and a write that fits the
    // note's last block needs no free space.
    QJsonObject object;
    object.insert(QStringLiteral("final"), finalPath);
    object.insert(QStringLiteral("finalFile"), file);
    object.insert(QStringLiteral("mixPending"), mixPending);
    // The leading line feed starts a new line even after one a crash cut short; compact JSON holds
    // no line feed inside.
    const QByteArray line = '\n' + QJsonDocument(object).toJson(QJsonDocument::Compact);
    // O_APPEND writes at the end; O_NOFOLLOW makes a symbolic link at the note's path fail.
    const int fd = ::open(QFile::encodeName(journalPath).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fileError(errno);
    qsizetype done = 0;
    while (done < line.size()) {
        // Partial writes continue where they stopped, and EINTR retries. A write of zero bytes is
        // reported as ENOSPC.
        const ssize_t written = ::write(fd, line.constData() + done, size_t(line.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int code = written < 0 ? errno : ENOSPC;
            ::close(fd);
            return fileError(code);
        }
        done += written;
    }
    std::optional<Error> failure = syncToDisk(fd, SyncScope::everything);
    // A close error is reported only when the sync succeeded.
    if (::close(fd) != 0 && !failure)
        failure = fileError(errno);
    return failure;
}

std::optional<QString> RecordingJournal::begin(const QString &folder, RecordingJournal &journal)
{
    journal.path =
        folder + QLatin1Char('/') + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + suffix;
    QJsonObject object;
    object.insert(QStringLiteral("kind"), journal.kind);
    object.insert(QStringLiteral("system"), journal.system);
    object.insert(QStringLiteral("mic"), journal.mic);
    // Absent keys read back as empty strings in pending(), the same as an empty label.
    if (!journal.labels.modelName.isEmpty())
        object.insert(QStringLiteral("model"), journal.labels.modelName);
    if (!journal.labels.language.isEmpty())
        object.insert(QStringLiteral("language"), journal.labels.language);
    // The tracks' files as they are now: a note names no other file.
    journal.systemFile = fileIdentity(journal.system);
    journal.micFile = fileIdentity(journal.mic);
    object.insert(QStringLiteral("systemFile"), journal.systemFile);
    object.insert(QStringLiteral("micFile"), journal.micFile);
    // Locked under its hidden name, so no one ever sees the note unlocked.
    AtomicFile file(journal.path);
    std::optional<Error> failure = file.open();
    FileLock lock;
    if (!failure) {
        // The lock is taken on the open file before commit() gives it its name.
        lock = FileLock::onNewFile(file.descriptor());
        if (!lock.isHeld())
            failure = Error::failure(QStringLiteral("File"), 0, QStringLiteral("The note could not be locked."));
    }
    if (!failure)
        failure = file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    if (!failure)
        failure = file.commit();
    if (failure) {
        // The path is cleared so that a later end() removes nothing.
        journal.path.clear();
        journal.lock.reset();
        return failure->description;
    }
    // Moved into a shared_ptr, so every copy of the journal shares the one lock.
    journal.lock = std::make_shared<FileLock>(std::move(lock));
    return std::nullopt;
}

void RecordingJournal::end(const RecordingJournal &journal)
{
    // Removed before the lock goes: whoever takes the lock next finds it gone.
    if (!journal.path.isEmpty())
        QFile::remove(journal.path);
    if (journal.lock)
        journal.lock->release();
}

QList<RecordingJournal> RecordingJournal::pending(const QString &folder)
{
    QList<RecordingJournal> found;
    if (folder.isEmpty())
        return found;
    // Symbolic links named like a note are not listed.
    QFileInfoList files =
        QDir(folder).entryInfoList({prefix + QLatin1Char('*') + suffix}, QDir::Files | QDir::NoSymLinks);
    // Ordered by last modification, which an appended line moves forward.
    std::sort(files.begin(), files.end(),
              [](const QFileInfo &a, const QFileInfo &b) { return a.lastModified() < b.lastModified(); });
    for (const QFileInfo &info : files) {
        // A note someone holds is a recording under way, or one being recovered.
        FileLock lock = FileLock::claim(info.filePath());
        if (!lock.isHeld())
            continue;
        // The note as begun, then what was added to it, one line each; a
        // line a crash cut short is passed over.
        const QList<QByteArray> lines = readClaimed(lock).split('\n');
        // The first line is the note as begun; unreadable JSON gives an empty object, hence an
        // empty kind, and the note is skipped.
        const QJsonObject object = QJsonDocument::fromJson(lines.first()).object();
        RecordingJournal journal;
        // Each parsable later line overwrites the one before, so the last complete one wins.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QJsonParseError error;
            const QJsonObject added = QJsonDocument::fromJson(lines[i], &error).object();
            if (error.error != QJsonParseError::NoError)
                continue;
            journal.finalPath = added.value(QStringLiteral("final")).toString();
            journal.finalFile = added.value(QStringLiteral("finalFile")).toString();
            journal.mixPending = added.value(QStringLiteral("mixPending")).toBool();
        }
        journal.path = info.filePath();
        journal.kind = object.value(QStringLiteral("kind")).toString();
        journal.system = object.value(QStringLiteral("system")).toString();
        journal.mic = object.value(QStringLiteral("mic")).toString();
        journal.labels.modelName = object.value(QStringLiteral("model")).toString();
        journal.labels.language = object.value(QStringLiteral("language")).toString();
        journal.systemFile = object.value(QStringLiteral("systemFile")).toString();
        journal.micFile = object.value(QStringLiteral("micFile")).toString();
        // Only files of this folder are ever named: a note cannot point elsewhere.
        const auto inFolder = [&](const QString &path) {
            // For folder "/tmp/v", "/tmp/v/a.wav" passes and "/tmp/w/a.wav" fails; an empty path
            // passes.
            return path.isEmpty() || QFileInfo(path).absolutePath() == QFileInfo(folder).absoluteFilePath();
        };
        if (journal.kind.isEmpty() || !inFolder(journal.system) || !inFolder(journal.mic) ||
            !inFolder(journal.finalPath))
            continue;
        // The returned journal holds the claimed lock.
        journal.lock = std::make_shared<FileLock>(std::move(lock));
        found.append(journal);
    }
    return found;
}

} // namespace velnote
