/*
 * Gives each test process its own throwaway home: the first isolateEnvironment call makes a unique
 * temporary folder, points HOME, the XDG folders and TMPDIR into it, and registers the folder's
 * removal at exit. The path is kept in one file-level string. isolatedRoot returns it, and
 * useOffscreenScreen writes its screen file there, so both must come after isolateEnvironment.
 */
#include "support/TestEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdlib>
#include <filesystem>

namespace velnote::test
{

namespace
{

QString g_root;

// Runs at process exit. Setting VELNOTE_KEEP_TEST_HOME leaves the folder for inspection, and
// errors while removing it are ignored.
void removeRoot()
{
    if (!g_root.isEmpty() && qEnvironmentVariableIsEmpty("VELNOTE_KEEP_TEST_HOME")) {
        std::error_code ec;
        std::filesystem::remove_all(g_root.toStdString(), ec);
    }
}

} // namespace

QString isolateEnvironment()
{
    // A second call returns the same folder, so the environment and the exit handler are set up
    // only once.
    if (!g_root.isEmpty())
        return g_root;
    QByteArray templ = QDir::tempPath().toLocal8Bit() + "/velnote-test-XXXXXX";
    char *made = ::mkdtemp(templ.data());
    if (!made)
        std::abort();
    g_root = QString::fromLocal8Bit(made);
    const auto set = [](const char *name, const QString &sub) {
        const QString path = g_root + QLatin1Char('/') + sub;
        QDir().mkpath(path);
        qputenv(name, path.toLocal8Bit());
    };
    set("HOME", QStringLiteral("home"));
    set("XDG_DATA_HOME", QStringLiteral("home/.local/share"));
    set("XDG_CONFIG_HOME", QStringLiteral("home/.config"));
    set("XDG_CACHE_HOME", QStringLiteral("home/.cache"));
    set("XDG_STATE_HOME", QStringLiteral("home/.local/state"));
    set("XDG_RUNTIME_DIR", QStringLiteral("runtime"));
    set("TMPDIR", QStringLiteral("tmp"));
    // The XDG base directory rules require the runtime folder to be accessible by its owner only.
    QFile::setPermissions(g_root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The download folder comes from user-dirs.dirs, which now lives in our
    // config folder; without one Qt falls back to $HOME/Downloads.
    QDir().mkpath(g_root + QStringLiteral("/home/Downloads"));
    std::atexit(removeRoot);
    return g_root;
}

QString isolatedRoot()
{
    return g_root;
}

void useOffscreenScreen(int width, int height)
{
    // With any other platform nothing is written, because the configfile option belongs to the
    // offscreen platform.
    if (!qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QLatin1String("offscreen")))
        return;
    const QString config = g_root + QStringLiteral("/offscreen-screen.json");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QStringLiteral("{\"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": %1, "
                                  "\"height\": %2}]}")
                       .arg(width)
                       .arg(height)
                       .toUtf8()) < 0)
        std::abort();
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
}

} // namespace velnote::test
