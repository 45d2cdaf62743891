#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace velnote {

// One running Velnote per user: the history index and the models folder have
// no second writer. The first process listens on a per-user local socket; a
// later one finds it, asks it to come to the front and exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString key = defaultKey(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first: it now owns the socket. False when
    // another one answered (it has been asked to show its window).
    bool claim();

    static QString defaultKey();

signals:
    void activationRequested();

private:
    QString m_key;
    QLocalServer *m_server = nullptr;
};

} // namespace velnote
