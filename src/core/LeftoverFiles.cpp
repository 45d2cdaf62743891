/*
 * Finds and removes files that interrupted work leaves behind, using only name patterns and checks
 * that a path is a regular file owned by the effective user. TemporaryFolderShare opens the
 * temporary folder and tries a non-blocking exclusive flock on it. Only that success, meaning no
 * other process holds a share, lets it list converted WAVs; it then takes a shared lock, held
 * until the object is destroyed. removeLeftoverConvertedWavs deletes that list later.
 * HistoryAddRecords writes a synced record before an add's files, tracks base names in m_pending,
 * and settle() clears them after each index save. removeUnfinishedHistoryParts deletes hidden
 * write parts by name alone.
 */
#include "core/LeftoverFiles.h"

#include "core/AtomicFile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velnote
{

bool isConvertedWavName(const QString &name)
{
    // Compiled once and anchored at both ends; only upper-case hex matches, so "<uuid>.wav" in
    // lower case or "<UUID>.WAV" is not taken.
    static const QRegularExpression pattern(
        QStringLiteral("^(meeting-transcribe-)?[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.wav$"));
    return pattern.match(name).hasMatch();
}

namespace
{

// How long a start waits for another one that reads the folder under the
// exclusive lock (a moment, unless that one is frozen).
constexpr int shareWaitMs = 5000;

// A signal can interrupt flock with EINTR, so the call is repeated; on failure errno is left from
// the last attempt for the caller to inspect.
bool flockRetried(int descriptor, int operation)
{
    int result = 0;
    do {
        result = ::flock(descriptor, operation);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// Polls a non-blocking shared lock every 2 ms until shareWaitMs runs out, because a blocking flock
// has no timeout; any error other than EWOULDBLOCK fails at once.
bool takeShared(int descriptor)
{
    const QDeadlineTimer deadline(shareWaitMs);
    while (!flockRetried(descriptor, LOCK_SH | LOCK_NB)) {
        if (errno != EWOULDBLOCK || deadline.hasExpired())
            return false;
        QThread::msleep(2); // the other start holds it for as long as it reads a folder
    }
    return true;
}

// The names directly inside `folder`, read without a look at each file.
QStringList namesIn(const QString &folder)
{
    // readdir also yields "." and ".."; no pattern here matches them. A folder that cannot be
    // opened gives an empty list.
    QStringList names;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir))
        names.append(QFile::decodeName(entry->d_name));
    ::closedir(dir);
    return names;
}

bool isOwnRegularFile(const QByteArray &path)
{
    struct stat st {};
    // lstat judges a symbolic link itself, not its target, so a link never counts as a regular
    // file even if it points at one.
    return ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

QStringList convertedWavsIn(const QString &folder)
{
    QStringList found;
    for (const QString &name : namesIn(folder)) {
        const QString path = folder + QLatin1Char('/') + name;
        if (isConvertedWavName(name) && isOwnRegularFile(QFile::encodeName(path)))
            found.append(path);
    }
    return found;
}

} // namespace

// Closing the descriptor drops this process's lock on the folder.
TemporaryFolderShare::~TemporaryFolderShare()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

TemporaryFolderShare::TemporaryFolderShare(const QString &folder)
{
    if (folder.isEmpty())
        return;
    // O_NOFOLLOW makes a symbolic link at `folder` fail to open, and O_DIRECTORY rejects anything
    // but a folder; either way no share is held and nothing is listed.
    const int descriptor =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return;
    // Every running app holds its share: taken exclusively, no one else
    // converts into the folder. Where the file system keeps no locks, no one
    // can tell, and nothing is listed.
    if (flockRetried(descriptor, LOCK_EX | LOCK_NB))
        m_leftovers = convertedWavsIn(folder);
    // On the descriptor that already holds the exclusive lock, flock turns it into a shared one.
    // Otherwise this waits for another start's listing to finish. On failure the descriptor is
    // closed and m_descriptor stays -1.
    if (takeShared(descriptor))
        m_descriptor = descriptor;
    else
        ::close(descriptor);
}

int removeLeftoverConvertedWavs(const QStringList &leftovers)
{
    int removed = 0;
    // Each path is checked again just before unlink, because the folder may have changed since it
    // was listed; only successful unlinks are counted.
    for (const QString &path : leftovers) {
        const QByteArray encoded = QFile::encodeName(path);
        if (isOwnRegularFile(encoded) && ::unlink(encoded.constData()) == 0)
            ++removed;
    }
    return removed;
}

namespace
{

const QString addRecordPrefix = QStringLiteral(".unsaved-add-");

// An entry's file name: its base name, a dot, an extension.
const QRegularExpression &entryFilePattern()
{
    // Group 1 is the base name: "whisper-output-17-a1b2c3.txt" captures
    // "whisper-output-17-a1b2c3".
    static const QRegularExpression pattern(QStringLiteral("^(whisper-output-[0-9]+-[0-9a-f]{6})\\.[A-Za-z0-9]+$"));
    return pattern;
}

bool removeOwnRegularFile(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    return isOwnRegularFile(encoded) && ::unlink(encoded.constData()) == 0;
}

bool isGone(const QString &path)
{
    struct stat st {};
    // Only a missing path counts as gone; another lstat error such as EACCES does not.
    return ::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT;
}

} // namespace

HistoryAddRecords::HistoryAddRecords(QString storeFolder, QString transcriptsFolder, QString recordingsFolder)
    : m_storeFolder(std::move(storeFolder)), m_transcriptsFolder(std::move(transcriptsFolder)),
      m_recordingsFolder(std::move(recordingsFolder))
{
}

QString HistoryAddRecords::recordPath(const QString &baseName) const
{
    return m_storeFolder + QLatin1Char('/') + addRecordPrefix + baseName;
}

std::optional<Error> HistoryAddRecords::begin(const QString &baseName)
{
    const QString path = recordPath(baseName);
    // Nothing in this file reads the content back; settle() works only from the base name in the
    // record's file name.
    const QByteArray names = (m_transcriptsFolder + QLatin1Char('/') + baseName + QStringLiteral(".*\n") +
                              m_recordingsFolder + QLatin1Char('/') + baseName + QStringLiteral(".*\n"))
                                 .toUtf8();
    // On failure nothing joins m_pending.
    if (std::optional<Error> failure = writeFileAtomically(path, names))
        return failure;
    // The record's name must be on the disk before any file it names is.
    const int folder = ::open(QFile::encodeName(m_storeFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        const int code = errno;
        // The caller is told the add must not proceed, so the record is removed rather than left
        // for a later settle().
        QFile::remove(path);
        return fileError(code);
    }
    std::optional<Error> synced = syncToDisk(folder, SyncScope::everything);
    ::close(folder);
    if (synced) {
        QFile::remove(path);
        return synced;
    }
    m_pending.append(baseName);
    return std::nullopt;
}

void HistoryAddRecords::adoptLeftRecords()
{
    // For ".unsaved-add-whisper-output-17-a1b2c3" the base name "whisper-output-17-a1b2c3" is
    // tested as "whisper-output-17-a1b2c3.txt" against the entry pattern. A record's hidden part
    // starts with "..", so it never has the prefix. Names already pending are skipped.
    for (const QString &name : namesIn(m_storeFolder)) {
        if (!name.startsWith(addRecordPrefix))
            continue;
        const QString baseName = name.mid(addRecordPrefix.size());
        if (entryFilePattern().match(baseName + QStringLiteral(".txt")).hasMatch() && !m_pending.contains(baseName) &&
            isOwnRegularFile(QFile::encodeName(recordPath(baseName))))
            m_pending.append(baseName);
    }
}

void HistoryAddRecords::settle(const std::function<bool(const QString &baseName)> &isNamed)
{
    QStringList kept;
    for (const QString &baseName : std::as_const(m_pending)) {
        // When the saved index names the base name, filesGone stays true and only the record is
        // removed below.
        bool filesGone = true;
        if (!isNamed(baseName)) {
            for (const QString &folder : {m_transcriptsFolder, m_recordingsFolder}) {
                for (const QString &name : namesIn(folder)) {
                    const QRegularExpressionMatch own = entryFilePattern().match(name);
                    if (!own.hasMatch() || own.captured(1) != baseName)
                        continue;
                    const QString path = folder + QLatin1Char('/') + name;
                    // A file blocks the record only when it could not be removed, still exists and
                    // is still this user's regular file; a link or another user's file with the
                    // name never does.
                    if (!removeOwnRegularFile(path) && !isGone(path) && isOwnRegularFile(QFile::encodeName(path)))
                        filesGone = false;
                }
            }
        }
        // A record whose files could not go stays for the next try.
        const QString record = recordPath(baseName);
        // A record stays pending while its files remain, or while it could not be removed and
        // still exists.
        if (!filesGone || (!removeOwnRegularFile(record) && !isGone(record)))
            kept.append(baseName);
    }
    m_pending = kept;
}

void HistoryAddRecords::forget()
{
    // Removal failures are ignored: the list is cleared either way, and the files stay.
    for (const QString &baseName : std::as_const(m_pending))
        removeOwnRegularFile(recordPath(baseName));
    m_pending.clear();
}

int removeUnfinishedHistoryParts(const QString &indexPath, const QString &transcriptsFolder,
                                 const QString &recordingsFolder)
{
    // What AtomicFile grows a file in: "." + its name + "." + a base-36 number.
    static const QRegularExpression entryPart(
        QStringLiteral("^\\.whisper-output-[0-9]+-[0-9a-f]{6}\\.[A-Za-z0-9]+\\.[0-9a-z]+$"));
    const QFileInfo index(indexPath);
    // Built per call from the escaped index name: for "/h/transcription-history.json" it matches
    // ".transcription-history.json.k3x9" in "/h".
    const QRegularExpression indexPart(QStringLiteral("^\\.") + QRegularExpression::escape(index.fileName()) +
                                       QStringLiteral("\\.[0-9a-z]+$"));
    // A record's own part file: ".unsaved-add-whisper-output-<stamp>.<random>".
    static const QRegularExpression recordPart(
        QStringLiteral("^\\.\\.unsaved-add-whisper-output-[0-9]+-[0-9a-f]{6}\\.[0-9a-z]+$"));
    int removed = 0;
    // A name is removed when any of the given patterns matches it; only successful removals are
    // counted.
    const auto removeMatching = [&](const QString &folder, const QList<const QRegularExpression *> &patterns) {
        for (const QString &name : namesIn(folder)) {
            const bool unfinished = std::any_of(patterns.cbegin(), patterns.cend(),
                                                [&](const QRegularExpression *p) { return p->match(name).hasMatch(); });
            if (unfinished && removeOwnRegularFile(folder + QLatin1Char('/') + name))
                ++removed;
        }
    };
    // Index parts and record parts are looked for in the index's own folder; entry parts in the
    // other two.
    removeMatching(index.absolutePath(), {&indexPart, &recordPart});
    removeMatching(transcriptsFolder, {&entryPart});
    removeMatching(recordingsFolder, {&entryPart});
    return removed;
}

} // namespace velnote
