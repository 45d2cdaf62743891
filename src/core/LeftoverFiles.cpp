#include "core/LeftoverFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velnote
{

bool isConvertedWavName(const QString &name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(meeting-transcribe-)?[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.wav$"));
    return pattern.match(name).hasMatch();
}

int removeLeftoverConvertedWavs(const QString &folder)
{
    if (folder.isEmpty())
        return 0;
    int removed = 0;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (!isConvertedWavName(name))
            continue;
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (::unlink(path.constData()) == 0)
            ++removed;
    }
    return removed;
}

namespace
{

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

bool isOwnRegularFile(const QByteArray &path, struct stat &st)
{
    return ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

} // namespace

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
            struct stat st {};
            const QByteArray encoded = QFile::encodeName(path);
            if (isOwnRegularFile(encoded, st) && ::unlink(encoded.constData()) == 0)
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
