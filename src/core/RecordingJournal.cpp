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

namespace velnote
{

namespace
{

const QString suffix = QStringLiteral(".journal");
const QString prefix = QStringLiteral("recording-");
constexpr qint64 largestNote = 64 * 1024;

// What the claimed note holds, read through its lock: the file that was
// locked, whatever now has its name.
QByteArray readClaimed(const FileLock &lock)
{
    struct stat st {
    };
    QFile file;
    if (::fstat(lock.descriptor(), &st) != 0 || st.st_size > largestNote ||
        !file.open(lock.descriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return {};
    return file.read(largestNote);
}

} // namespace

std::optional<QString> RecordingJournal::begin(const QString &folder, RecordingJournal &journal)
{
    journal.path =
        folder + QLatin1Char('/') + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + suffix;
    QJsonObject object;
    object.insert(QStringLiteral("kind"), journal.kind);
    object.insert(QStringLiteral("system"), journal.system);
    object.insert(QStringLiteral("mic"), journal.mic);
    // Locked under its hidden name, so no one ever sees the note unlocked.
    AtomicFile file(journal.path);
    std::optional<QString> failure = file.open();
    FileLock lock;
    if (!failure) {
        lock = FileLock::onNewFile(file.descriptor());
        if (!lock.isHeld())
            failure = QStringLiteral("The note could not be locked.");
    }
    if (!failure)
        failure = file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    if (!failure)
        failure = file.commit();
    if (failure) {
        journal.path.clear();
        journal.lock.reset();
        return failure;
    }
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
    QFileInfoList files =
        QDir(folder).entryInfoList({prefix + QLatin1Char('*') + suffix}, QDir::Files | QDir::NoSymLinks);
    std::sort(files.begin(), files.end(),
              [](const QFileInfo &a, const QFileInfo &b) { return a.lastModified() < b.lastModified(); });
    for (const QFileInfo &info : files) {
        // A note someone holds is a recording under way, or one being recovered.
        FileLock lock = FileLock::claim(info.filePath());
        if (!lock.isHeld())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(readClaimed(lock)).object();
        RecordingJournal journal;
        journal.path = info.filePath();
        journal.kind = object.value(QStringLiteral("kind")).toString();
        journal.system = object.value(QStringLiteral("system")).toString();
        journal.mic = object.value(QStringLiteral("mic")).toString();
        // Only files of this folder are ever named: a note cannot point elsewhere.
        const auto inFolder = [&](const QString &path) {
            return path.isEmpty() || QFileInfo(path).absolutePath() == QFileInfo(folder).absoluteFilePath();
        };
        if (journal.kind.isEmpty() || !inFolder(journal.system) || !inFolder(journal.mic))
            continue;
        journal.lock = std::make_shared<FileLock>(std::move(lock));
        found.append(journal);
    }
    return found;
}

} // namespace velnote
