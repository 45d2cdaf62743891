#include "media/system/SingleInstance.h"

#include "core/StandardFolders.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <unistd.h>

namespace velnote {

namespace {

// Only a process of this user may activate us, or keep us from starting.
bool peerIsThisUser(qintptr descriptor)
{
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (descriptor < 0 || ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

} // namespace

SingleInstance::SingleInstance(QString key, QObject *parent) : QObject(parent), m_key(std::move(key)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultKey()
{
    // A folder only this user can write to: nobody else can plant the socket,
    // and the name is ours alone (the temporary folder's own name is not).
    const QString folder = StandardFolders::runtime();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/velnote-instance.socket");
}

bool SingleInstance::claim()
{
    if (m_key.isEmpty())
        return true; // nowhere private to listen; refusing to start would be worse
    {
        QLocalSocket probe;
        probe.connectToServer(m_key);
        if (probe.waitForConnected(500) && peerIsThisUser(probe.socketDescriptor())) {
            probe.write("activate\n");
            probe.waitForBytesWritten(500);
            probe.disconnectFromServer();
            return false;
        }
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_key)) {
        // Nobody of ours answered, so the socket left behind belongs to a
        // process that is gone, or to someone we do not listen to.
        QLocalServer::removeServer(m_key);
        if (!m_server->listen(m_key))
            return true; // run anyway; refusing to start would be worse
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
        }
    });
    return true;
}

} // namespace velnote
