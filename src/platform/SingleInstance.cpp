/*
 * Keeps one process per key. claim() first connects to a local server of that name; if it answers,
 * it is sent "activate" and claim() returns false. Otherwise this process listens under the key
 * and emits activationRequested for each later connection.
 */
#include "platform/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace velnote {

SingleInstance::SingleInstance(QString key, QObject *parent) : QObject(parent), m_key(std::move(key)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultKey()
{
    // The effective user id makes the key per user, for example "velnote-1000".
    return QStringLiteral("velnote-%1").arg(::geteuid());
}

bool SingleInstance::claim()
{
    {
        QLocalSocket probe;
        probe.connectToServer(m_key);
        // Counts as a running instance only if it accepts within 500 ms; the message then gets
        // another 500 ms to leave.
        if (probe.waitForConnected(500)) {
            probe.write("activate\n");
            probe.waitForBytesWritten(500);
            probe.disconnectFromServer();
            return false;
        }
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_key)) {
        // Nobody answered, so the socket left behind belongs to a process
        // that is gone.
        QLocalServer::removeServer(m_key);
        if (!m_server->listen(m_key))
            return true; // run anyway; refusing to start would be worse
    }
    // Each accepted socket is deleted once its peer disconnects; what it sent is never read.
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            emit activationRequested();
        }
    });
    return true;
}

} // namespace velnote
