/*
 * Serves scripted HTTP replies to local clients, one reply per connection. `accept` keeps a
 * `Connection` for each socket, and `readRequest` gathers bytes until the header block ends. It
 * then records the request, takes the next queued reply (or the default), writes the status line
 * and headers, and starts the body. `feed` streams the body from a buffer or file and runs again
 * on every `bytesWritten`. It stops at the body's end, at `cutAfter`, or at `stallAfter` until
 * `releaseStalled` lifts the stall.
 */
#include "LocalHttpServer.h"

#include <QBuffer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace velnote::test
{

namespace
{

// `chunk` is the most read from the source at once; `queued` caps the socket's unsent bytes, so a
// large body file is streamed as the client drains it rather than buffered whole.
constexpr qint64 chunk = 256 * 1024;
constexpr qint64 queued = 1024 * 1024;

// Codes not listed still get a well-formed status line, with "Status" as the phrase.
QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

// `sent` counts body bytes only, not the status line or headers; `done` is set once the socket has
// been told to close.
struct LocalHttpServer::Connection {
    QTcpSocket *socket = nullptr;
    QByteArray request;
    bool answered = false;
    ScriptedReply reply;
    std::unique_ptr<QIODevice> source;
    qint64 size = 0;
    qint64 sent = 0;
    bool done = false;
};

LocalHttpServer::LocalHttpServer() : m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &LocalHttpServer::accept);
}

// `abort` drops any unsent data rather than waiting to flush it.
LocalHttpServer::~LocalHttpServer()
{
    for (auto &connection : m_connections)
        connection->socket->abort();
}

bool LocalHttpServer::listen()
{
    // Port 0 lets the system pick a free port, which `base` then carries.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        return false;
    m_base = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort()));
    return true;
}

void LocalHttpServer::close()
{
    m_server->close();
}

QUrl LocalHttpServer::base() const
{
    return m_base;
}

// Clearing `stallAfter` lets `feed` run on to the body's size or `cutAfter`; connections not yet
// answered have no stall to lift.
void LocalHttpServer::releaseStalled()
{
    for (auto &connection : m_connections) {
        if (connection->answered && connection->reply.stallAfter >= 0) {
            connection->reply.stallAfter = -1;
            feed(connection.get());
        }
    }
}

void LocalHttpServer::accept()
{
    // Loops because one `newConnection` signal can stand for several pending sockets.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        Connection *raw = connection.get();
        m_connections.push_back(std::move(connection));
        // The raw pointer stays valid: connections are never removed from `m_connections` while
        // the server lives.
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { readRequest(raw); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, raw] { feed(raw); });
    }
}

void LocalHttpServer::readRequest(Connection *connection)
{
    connection->request += connection->socket->readAll();
    const qsizetype end = connection->request.indexOf("\r\n\r\n");
    // Waits until the blank line that ends the headers has arrived; bytes after the first answer
    // are kept but never answered again.
    if (connection->answered || end < 0)
        return;
    connection->answered = true;
    const QByteArray head = connection->request.left(end);
    m_requestLines.append(head.left(head.indexOf("\r\n")));
    m_requestHeads.append(head);
    // Replies are used first-in first-out; with the queue empty every request gets `m_default`, a
    // 404 with body "not here".
    connection->reply = m_queue.isEmpty() ? m_default : m_queue.takeFirst();

    const ScriptedReply &reply = connection->reply;
    if (reply.bodyFile.isEmpty()) {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(reply.body);
        connection->source = std::move(buffer);
    } else {
        connection->source = std::make_unique<QFile>(reply.bodyFile);
    }
    connection->source->open(QIODevice::ReadOnly);
    connection->size = connection->source->size();

    QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
    // With body "0123456789" and `announcedLength` 20, the client is told 20 bytes but gets 10.
    if (reply.sendLength)
        response += "Content-Length: " +
                    QByteArray::number(reply.announcedLength >= 0 ? reply.announcedLength : connection->size) + "\r\n";
    for (const auto &header : reply.headers)
        response += header.first + ": " + header.second + "\r\n";
    // Each reply is followed by a close, so a body sent without a length ends at the close.
    response += "Connection: close\r\n\r\n";
    connection->socket->write(response);
    emit requestReceived();
    feed(connection);
}

void LocalHttpServer::feed(Connection *connection)
{
    if (!connection->answered || connection->done)
        return;
    const ScriptedReply &reply = connection->reply;
    // For a 1000-byte body with `cutAfter` 600 and `stallAfter` 200, the limit is 200; after
    // `releaseStalled` it becomes 600, and the connection closes with the body cut short.
    qint64 limit = connection->size;
    if (reply.cutAfter >= 0)
        limit = qMin(limit, reply.cutAfter);
    if (reply.stallAfter >= 0)
        limit = qMin(limit, reply.stallAfter);
    QTcpSocket *socket = connection->socket;
    while (connection->sent < limit && socket->bytesToWrite() < queued) {
        const QByteArray data = connection->source->read(qMin(chunk, limit - connection->sent));
        if (data.isEmpty())
            break;
        socket->write(data);
        connection->sent += data.size();
    }
    const bool stalled = reply.stallAfter >= 0 && connection->sent >= reply.stallAfter;
    // A stalled connection stays open and unfinished, so the client keeps waiting for more.
    if (connection->sent >= limit && !stalled) {
        connection->done = true;
        socket->disconnectFromHost();
    }
}

} // namespace velnote::test
