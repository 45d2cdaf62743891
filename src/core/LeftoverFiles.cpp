#include "core/LeftoverFiles.h"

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

#include <cerrno>

namespace velnote
{

bool isConvertedWavName(const QString &name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(meeting-transcribe-)?[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.wav$"));
    return pattern.match(name).hasMatch();
}

namespace
{

// How long a start waits for another one that reads the folder under the
// exclusive lock (a moment, unless that one is frozen).
constexpr int shareWaitMs = 5000;

bool flockRetried(int descriptor, int operation)
{
    int result = 0;
    do {
        result = ::flock(descriptor, operation);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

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

TemporaryFolderShare::~TemporaryFolderShare()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

TemporaryFolderShare::TemporaryFolderShare(const QString &folder)
{
    if (folder.isEmpty())
        return;
    const int descriptor =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return;
    // Every running app holds its share: taken exclusively, no one else
    // converts into the folder. Where the file system keeps no locks, no one
    // can tell, and nothing is listed.
    if (flockRetried(descriptor, LOCK_EX | LOCK_NB))
        m_leftovers = convertedWavsIn(folder);
    if (takeShared(descriptor))
        m_descriptor = descriptor;
    else
        ::close(descriptor);
}

int removeLeftoverConvertedWavs(const QStringList &leftovers)
{
    int removed = 0;
    for (const QString &path : leftovers) {
        const QByteArray encoded = QFile::encodeName(path);
        if (isOwnRegularFile(encoded) && ::unlink(encoded.constData()) == 0)
            ++removed;
    }
    return removed;
}

int removeUnfinishedHistoryFiles(const QString &indexPath, const QString &transcriptsFolder,
                                 const QString &recordingsFolder, bool indexRead,
                                 const std::function<bool(const QString &path)> &isNamed)
{
    // What AtomicFile grows a file in: "." + its name + "." + a base-36 number.
    static const QRegularExpression entryPart(
        QStringLiteral("^\\.whisper-output-[0-9]+-[0-9a-f]{6}\\.[A-Za-z0-9]+\\.[0-9a-z]+$"));
    static const QRegularExpression entryFile(QStringLiteral("^whisper-output-([0-9]+)-[0-9a-f]{6}\\.[A-Za-z0-9]+$"));
    const QFileInfo index(indexPath);
    const QRegularExpression indexPart(QStringLiteral("^\\.") + QRegularExpression::escape(index.fileName()) +
                                       QStringLiteral("\\.[0-9a-z]+$"));
    struct stat indexStat {};
    const bool indexWritten =
        indexRead && ::stat(QFile::encodeName(indexPath).constData(), &indexStat) == 0 && S_ISREG(indexStat.st_mode);
    // Every save of the index comes after the files of its entries were
    // written: an entry stamped later was never saved.
    const qint64 savedMs = qint64(indexStat.st_mtim.tv_sec) * 1000 + indexStat.st_mtim.tv_nsec / 1000000;

    int removed = 0;
    const auto removeIf = [&](const QString &folder, const auto &isUnfinished) {
        for (const QString &name : namesIn(folder)) {
            const QString path = folder + QLatin1Char('/') + name;
            if (!isUnfinished(name, path))
                continue;
            const QByteArray encoded = QFile::encodeName(path);
            if (isOwnRegularFile(encoded) && ::unlink(encoded.constData()) == 0)
                ++removed;
        }
    };
    removeIf(index.absolutePath(), [&](const QString &name, const QString &) { return indexPart.match(name).hasMatch(); });
    for (const QString &folder : {transcriptsFolder, recordingsFolder}) {
        removeIf(folder, [&](const QString &name, const QString &path) {
            if (entryPart.match(name).hasMatch())
                return true;
            if (!indexWritten)
                return false;
            const QRegularExpressionMatch own = entryFile.match(name);
            return own.hasMatch() && own.captured(1).toLongLong() > savedMs && !isNamed(path);
        });
    }
    return removed;
}

} // namespace velnote
