#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace velnote {

// One running Velnote per user: the history index and the models folder have
// no second writer. The first process listens on a local socket in a folder
// only this user can write to; a later one finds it, asks it to come to the
// front and exits. A peer of another user is never listened to, either way.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString key = defaultKey(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first: it now owns the socket. False when
    // another one answered (it has been asked to show its window).
    bool claim();

    // <runtime folder>/velnote-instance.socket; empty when there is no
    // private folder (the process then simply runs).
    static QString defaultKey();

signals:
    void activationRequested();

private:
    QString m_key;
    QLocalServer *m_server = nullptr;
};

} // namespace velnote
