#include "core/StandardFolders.h"

#include "BuildConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace velnote::StandardFolders {

namespace {

bool isPrivateFolderOfOurs(const QByteArray &path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

QString makePrivateTemporary()
{
    const QByteArray base = QFile::encodeName(QDir::tempPath());
    const QByteArray wanted = base + "/velnote-" + QByteArray::number(::geteuid());
    if (::mkdir(wanted.constData(), 0700) == 0 || errno == EEXIST) {
        if (isPrivateFolderOfOurs(wanted))
            return QFile::decodeName(wanted);
    }
    // Someone else holds the usual name (or it is a link): take a fresh one.
    QByteArray templ = base + "/velnote-" + QByteArray::number(::geteuid()) + "-XXXXXX";
    if (char *made = ::mkdtemp(templ.data()))
        return QFile::decodeName(QByteArray(made));
    return {};
}

} // namespace

QString applicationSupport()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? temporary() : data;
}

QString shownPath(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    const QString home = QDir::cleanPath(QDir::homePath());
    if (home == QLatin1String("/") || home.isEmpty())
        return clean;
    if (clean == home)
        return QStringLiteral("~");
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
    static QMutex mutex;
    static QString cached;
    QMutexLocker lock(&mutex);
    if (cached.isEmpty() || !isPrivateFolderOfOurs(QFile::encodeName(cached)))
        cached = makePrivateTemporary();
    return cached;
}

QString runtime()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolderOfOurs(runtime))
        return QFile::decodeName(runtime);
    return temporary();
}

QString resources()
{
    const QByteArray env = qgetenv("VELNOTE_RESOURCES_DIR");
    if (!env.isEmpty())
        return QDir::cleanPath(QFile::decodeName(env));
    const QString appDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return QDir::cleanPath(appDir + QStringLiteral("/../share/velnote"));
}

QString whisperCliPath()
{
    return resources() + QLatin1Char('/') + QLatin1String(build::whisperSubdirectory) + QStringLiteral("/whisper-cli");
}

} // namespace velnote::StandardFolders
