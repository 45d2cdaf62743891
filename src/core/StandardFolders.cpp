/*
 * Resolves the app's folders from Qt's standard locations and the environment, and keeps a
 * per-user private temporary folder. temporary() caches its path under a mutex but checks on each
 * call, with lstat, that it is still a non-link folder owned by the effective user with no group
 * or other permission bits. When the check fails, makePrivateTemporary makes a new one. That tries
 * <temp>/velnote-<uid>, then a fixed fallback under the cache folder, then a fresh mkdtemp folder.
 * A newly made fallback leaves a notice that takeTemporaryNotice hands out once.
 */
#include "core/StandardFolders.h"

#include "BuildConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace velnote::StandardFolders
{

namespace
{

// Why the folder at `path` is not one only we can enter; none when it is.
std::optional<QString> refusal(const QByteArray &path)
{
    struct stat st {};
    // lstat rather than stat, so a link at the path is reported instead of being followed to a
    // folder someone else chose.
    if (::lstat(path.constData(), &st) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("it is a link");
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("it is not a folder");
    if (st.st_uid != ::geteuid())
        return QStringLiteral("it belongs to another user");
    // 077 covers every group and other permission bit: mode 0700 passes, and 0750 is refused.
    if ((st.st_mode & 077) != 0)
        return QStringLiteral("other users can open it");
    return std::nullopt;
}

bool isPrivateFolderOfOurs(const QByteArray &path)
{
    return !refusal(path);
}

// Made or found as a folder only we can enter; the reason otherwise.
std::optional<QString> privateFolder(const QByteArray &path, bool *made = nullptr)
{
    // Creating with 0700 and taking EEXIST as "found" lets one path both make and adopt the
    // folder. Either way, refusal then checks what is really there.
    const bool created = ::mkdir(path.constData(), 0700) == 0;
    if (!created && errno != EEXIST)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (made)
        *made = created;
    return refusal(path);
}

QString makePrivateTemporary(std::optional<QString> &notice)
{
    const QByteArray base = QFile::encodeName(QDir::tempPath());
    const QByteArray wanted = base + "/velnote-" + QByteArray::number(::geteuid());
    const std::optional<QString> refused = privateFolder(wanted);
    if (!refused)
        return QFile::decodeName(wanted);
    // Someone else may hold the usual name (or it is a link): the fallback,
    // the same every time, where no one else can make names.
    const QString fallback = temporaryFallback();
    bool made = false;
    // mkpath makes the fallback's parent folders. The fallback itself goes through privateFolder,
    // so it gets the same 0700 and ownership checks.
    if (QDir().mkpath(QFileInfo(fallback).absolutePath()) && !privateFolder(QFile::encodeName(fallback), &made)) {
        // The notice is set only when this call created the fallback, so a fallback left by an
        // earlier start does not warn again.
        if (made)
            notice = QStringLiteral("Velnote does not use the temporary folder %1: %2. Recordings under way and "
                                    "other temporary files are kept in %3 instead.")
                         .arg(QFile::decodeName(wanted), *refused, shownPath(fallback));
        return fallback;
    }
    // Last resort: mkdtemp replaces the six X's with a unique suffix and creates the folder
    // itself, so no existing name is adopted. The path differs on each start.
    QByteArray templ = base + "/velnote-" + QByteArray::number(::geteuid()) + "-XXXXXX";
    if (char *fresh = ::mkdtemp(templ.data()))
        return QFile::decodeName(QByteArray(fresh));
    // Empty when no private folder could be made; recordingFolders then leaves it out, and the
    // next temporary() call tries again.
    return {};
}

QMutex temporaryMutex;
std::optional<QString> temporaryNotice; // under temporaryMutex

} // namespace

QString applicationSupport()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // When Qt finds no data location, application data goes into the temporary folder.
    return data.isEmpty() ? temporary() : data;
}

QString history()
{
    return applicationSupport() + QStringLiteral("/velnote");
}

QString shownPath(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    const QString home = QDir::cleanPath(QDir::homePath());
    // With a home of "/" or none, no path is shortened.
    if (home == QLatin1String("/") || home.isEmpty())
        return clean;
    if (clean == home)
        return QStringLiteral("~");
    // Requiring the separator keeps "/home/u2" from matching a home of "/home/u"; "/home/u/notes"
    // becomes "~/notes".
    if (clean.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + clean.mid(home.size());
    return clean;
}

QString downloads()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/Downloads");
    return dir;
}

QString temporary()
{
    // Checked on every call: the folder may have been removed (tmp cleaners)
    // or replaced since the last one.
    static QString cached;
    QMutexLocker lock(&temporaryMutex);
    // An empty cache means no folder yet, or none could be made, so it is retried here.
    if (cached.isEmpty() || !isPrivateFolderOfOurs(QFile::encodeName(cached)))
        cached = makePrivateTemporary(temporaryNotice);
    return cached;
}

QString temporaryFallback()
{
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return QDir::cleanPath(cache + QStringLiteral("/velnote/temporary"));
}

QStringList recordingFolders()
{
    QStringList folders;
    const QString usual = temporary();
    if (!usual.isEmpty())
        folders.append(usual);
    const QString fallback = temporaryFallback();
    // The fallback is listed only when it differs from temporary() and passes the private-folder
    // check, so a missing or unsafe fallback is left out.
    if (fallback != usual && isPrivateFolderOfOurs(QFile::encodeName(fallback)))
        folders.append(fallback);
    return folders;
}

std::optional<QString> takeTemporaryNotice()
{
    QMutexLocker lock(&temporaryMutex);
    // exchange reads and clears the notice in one step under the lock, so it is handed out only
    // once.
    return std::exchange(temporaryNotice, std::nullopt);
}

QString resources()
{
    // A non-empty VELNOTE_RESOURCES_DIR takes precedence over the executable's location.
    const QByteArray env = qgetenv("VELNOTE_RESOURCES_DIR");
    if (!env.isEmpty())
        return QDir::cleanPath(QFile::decodeName(env));
    // applicationDirPath needs a QCoreApplication instance; without one, the folder part is empty.
    const QString appDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return QDir::cleanPath(appDir + QStringLiteral("/../share/velnote"));
}

QString whisperCliPath()
{
    return resources() + QLatin1Char('/') + QLatin1String(build::whisperSubdirectory) + QStringLiteral("/whisper-cli");
}

} // namespace velnote::StandardFolders
