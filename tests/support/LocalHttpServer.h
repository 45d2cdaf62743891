#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>

#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QIODevice;

namespace velnote::test
{

// How the server answers one request.
struct ScriptedReply {
    int status = 200;
    QByteArray body;
    QString bodyFile;       // served instead of `body` when set
    bool sendLength = true; // without a length the body ends when the connection closes
    qint64 cutAfter = -1;   // close the connection after this many body bytes
    qint64 stallAfter = -1; // stop sending after this many body bytes until releaseStalled()
    QList<QPair<QByteArray, QByteArray>> headers;
    qint64 announcedLength = -1; // a Content-Length that differs from the body's size
};

// A scripted HTTP/1.1 server on 127.0.0.1: each request takes the next
// queued reply (or the default one) and is recorded.
class LocalHttpServer : public QObject {
    Q_OBJECT
public:
    LocalHttpServer();
    ~LocalHttpServer() override;

    bool listen();
    void close();      // stops accepting; the port is then unused
    QUrl base() const; // http://127.0.0.1:<port>

    void enqueue(const ScriptedReply &reply) { m_queue.append(reply); }
    void setDefaultReply(const ScriptedReply &reply) { m_default = reply; }
    void releaseStalled();

    // Each request's first line ("GET /path HTTP/1.1") and its header block.
    const QList<QByteArray> &requestLines() const { return m_requestLines; }
    const QList<QByteArray> &requestHeads() const { return m_requestHeads; }

signals:
    void requestReceived();

private:
    struct Connection;
    void accept();
    void readRequest(Connection *connection);
    void feed(Connection *connection);

    QTcpServer *m_server = nullptr;
    QUrl m_base;
    QList<ScriptedReply> m_queue;
    ScriptedReply m_default{404, "not here", {}, true, -1, -1, {}};
    QList<QByteArray> m_requestLines;
    QList<QByteArray> m_requestHeads;
    std::vector<std::unique_ptr<Connection>> m_connections;
};

} // namespace velnote::test
