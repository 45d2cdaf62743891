/*
 * Opens addresses and reveals files through the desktop without blocking the GUI thread, reporting
 * failures only through the `failed` callback. openWithDesktop runs xdg-open as a child process
 * when it is on the PATH and reads its exit code, or falls back to QDesktopServices, which reports
 * only whether a launch began. showInFileManager sends an asynchronous FileManager1 ShowItems call
 * on the session bus and falls back to openWithDesktop on the file's folder when the bus or the
 * call fails. The process and the D-Bus watcher live on the heap and delete themselves once they
 * have answered.
 */
#include "desktop/FileReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace velnote
{

namespace
{

// xdg-open's documented exit codes.
QString openerFailure(int exitCode)
{
    // Codes 1 to 4 get a reason a user can read; any other code, for example 5, is reported with
    // its number.
    switch (exitCode) {
    case 1:
        return QStringLiteral("the desktop did not accept the address");
    case 2:
        return QStringLiteral("it does not exist");
    case 3:
        return QStringLiteral("no application to open it was found");
    case 4:
        return QStringLiteral("the application that opens it failed");
    default:
        return QStringLiteral("xdg-open ended with code %1").arg(exitCode);
    }
}

} // namespace

void openWithDesktop(const QUrl &url, DesktopOpenFailed failed)
{
    // findExecutable searches the PATH and returns an empty string when nothing is found.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        // Qt's own launchers (a browser named in $BROWSER, the desktop's
        // opener) say only whether one started.
        if (!QDesktopServices::openUrl(url))
            failed(QStringLiteral("no application to open it was found"));
        return;
    }
    // Its answer is its exit code. It may wait on the application it
    // started, so it is never killed, and its output (and the
    // application's) goes nowhere rather than into pipes closed under it.
    auto *process = new QProcess;
    process->setProgram(opener);
    // FullyEncoded percent-encodes characters such as spaces, so the address reaches xdg-open as a
    // single argument.
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // FailedToStart is the only error handled here, because Qt never emits finished after it, so
    // this is the only place the process can be deleted; a crash also arrives through finished.
    QObject::connect(process, &QProcess::errorOccurred, process, [process, failed](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        failed(process->errorString());
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::finished, process,
                     [process, failed](int exitCode, QProcess::ExitStatus status) {
                         // A crash is reported as such, and a non-zero exit is mapped to a reason.
                         // Exit code 0 reports nothing.
                         if (status != QProcess::NormalExit)
                             failed(QStringLiteral("xdg-open crashed"));
                         else if (exitCode != 0)
                             failed(openerFailure(exitCode));
                         process->deleteLater();
                     });
    // start() returns at once; the two connections above handle the answer later on the event
    // loop.
    process->start();
}

void showInFileManager(const QString &path, DesktopOpenFailed failed)
{
    // Computed first because both fallbacks need it. For /home/u/a.wav it is the URL of /home/u.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return openWithDesktop(folder, std::move(failed));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id, which is passed empty here.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // The call times out after 5000 ms, which shows up as an error in the watcher.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, folder, failed = std::move(failed)] {
                         // Any error, including a timeout or no service answering, falls back to
                         // opening the folder; a successful reply reports nothing.
                         if (watcher->isError())
                             openWithDesktop(folder, failed);
                         watcher->deleteLater();
                     });
}

} // namespace velnote
