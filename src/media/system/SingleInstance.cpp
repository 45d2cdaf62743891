#include "media/system/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace velnote
{

namespace
{

constexpr char lockName[] = "lock";
constexpr char socketName[] = "socket";
constexpr QByteArrayView activatedAnswer = "activated\n";
// Between two tries to reach a running one that is still starting, or to
// take its lock once it has ended.
constexpr std::chrono::milliseconds retryPause{100};

// Only a process of this user may activate us, or keep us from starting.
bool peerIsThisUser(qintptr descriptor)
{
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (descriptor < 0 || ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

int remainingMs(const QDeadlineTimer &deadline)
{
    return int(std::max<qint64>(0, deadline.remainingTime()));
}

} // namespace

SingleInstance::SingleInstance(QString historyFolder, QObject *parent)
    : QObject(parent), m_folder(guardFolder(historyFolder))
{
}

SingleInstance::~SingleInstance()
{
    delete m_server; // removes its socket while the folder is still open here
    // The lock goes with the process, not before: saves that the end did
    // not wait for may still be under way until it has ended.
    if (m_lock.isHeld())
        new FileLock(std::move(m_lock));
    if (m_folderDescriptor >= 0)
        ::close(m_folderDescriptor);
}

QString SingleInstance::guardFolder(const QString &historyFolder)
{
    return QDir::cleanPath(historyFolder) + QStringLiteral("/.instance");
}

SingleInstance::Claim SingleInstance::claim(int waitMs)
{
    if (!openGuardFolder())
        return Claim::first; // unguarded, as on a file system without locks: refusing to start would be worse
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (takeLock()) {
            listen();
            return Claim::first;
        }
        if (askToActivate(deadline))
            return Claim::activated;
        if (deadline.hasExpired())
            return Claim::unreachable;
        std::this_thread::sleep_for(std::min(retryPause, std::chrono::milliseconds(remainingMs(deadline))));
    }
}

bool SingleInstance::openGuardFolder()
{
    QDir().mkpath(QFileInfo(m_folder).absolutePath());
    const QByteArray path = QFile::encodeName(m_folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        qWarning("Velnote cannot guard its history against a second start: %s: %s", path.constData(),
                 std::strerror(errno));
        return false;
    }
    // Checked as opened, and used only through this descriptor from here
    // on: the folder cannot be swapped for another one after the check.
    m_folderDescriptor = ::open(path.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    const char *refusal = nullptr;
    if (m_folderDescriptor < 0 || ::fstat(m_folderDescriptor, &st) != 0)
        refusal = std::strerror(errno);
    else if (st.st_uid != ::geteuid())
        refusal = "it belongs to another user";
    else if ((st.st_mode & 077) != 0)
        refusal = "other users can open it";
    if (!refusal)
        return true;
    qWarning("Velnote cannot guard its history against a second start: %s: %s", path.constData(), refusal);
    if (m_folderDescriptor >= 0)
        ::close(std::exchange(m_folderDescriptor, -1));
    return false;
}

QString SingleInstance::inGuardFolder(const char *name) const
{
    // A socket's path is limited to 107 bytes, and a history folder deep
    // down exceeds that; the name through the folder's descriptor is short.
    const QString viaDescriptor = QStringLiteral("/proc/self/fd/%1").arg(m_folderDescriptor);
    const QString folder = QFileInfo(viaDescriptor).isDir() ? viaDescriptor : m_folder;
    return folder + QLatin1Char('/') + QLatin1String(name);
}

bool SingleInstance::takeLock()
{
    const int descriptor =
        ::openat(m_folderDescriptor, lockName, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (descriptor < 0) {
        qWarning("Velnote cannot guard its history against a second start: %s/%s: %s", qPrintable(m_folder),
                 lockName, std::strerror(errno));
        return true; // as on a file system without locks
    }
    // Never removed: whoever holds it holds the one file every start tries.
    m_lock = FileLock::onNewFile(descriptor);
    ::close(descriptor);
    return m_lock.isHeld();
}

void SingleInstance::listen()
{
    // Whoever listened here before has ended: it held the lock just taken.
    ::unlinkat(m_folderDescriptor, socketName, 0);
    m_server = new QLocalServer(this);
    if (!m_server->listen(inGuardFolder(socketName))) {
        qWarning("Velnote cannot be reached by a second start: %s", qPrintable(m_server->errorString()));
        delete std::exchange(m_server, nullptr);
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!peerIsThisUser(socket->socketDescriptor())) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            emit activationRequested();
            socket->write(activatedAnswer.data(), activatedAnswer.size());
            socket->disconnectFromServer(); // once the answer is written
        }
    });
}

bool SingleInstance::askToActivate(const QDeadlineTimer &deadline) const
{
    QLocalSocket socket;
    socket.connectToServer(inGuardFolder(socketName));
    if (!socket.waitForConnected(remainingMs(deadline)) || !peerIsThisUser(socket.socketDescriptor()))
        return false;
    // Connected is not answered: a frozen process's socket still accepts.
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(remainingMs(deadline)))
            return false;
        answer += socket.readAll();
    }
    return answer == activatedAnswer;
}

} // namespace velnote
