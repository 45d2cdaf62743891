#pragma once

#include "core/FileLock.h"
#include "core/StandardFolders.h"

#include <QObject>
#include <QString>

class QDeadlineTimer;
class QLocalServer;

namespace velnote
{

// One running Velnote per history folder: the index, the recordings it
// copies and what a recovery finishes into it have one writer. The guard
// sits beside the history, in a folder only this user can enter
// ("<history>/.instance"): the first process holds a kernel lock there for
// its whole life and listens on a socket beside it. A later start, whatever
// its runtime or temporary folder, finds the lock held, asks the holder to
// come to the front and ends. A peer of another user is never listened to,
// either way.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        first,       // this process runs on the history; it holds the lock
        activated,   // the running one answered: its window is in front
        unreachable, // one runs on this history but did not answer in time
    };

    // How long a start waits for the running one (which may be starting
    // itself, or busy) before it gives up on reaching it.
    static constexpr int answerWaitMs = 10000;

    explicit SingleInstance(QString historyFolder = StandardFolders::history(), QObject *parent = nullptr);
    ~SingleInstance() override;

    Claim claim(int waitMs = answerWaitMs);

    // Where the lock and the socket live.
    static QString guardFolder(const QString &historyFolder);

signals:
    // Handlers bring the window forward; the asking process hears of it
    // once they have run.
    void activationRequested();

private:
    bool openGuardFolder();
    QString inGuardFolder(const char *name) const;
    bool takeLock();
    void listen();
    bool askToActivate(const QDeadlineTimer &deadline) const;

    QString m_folder;
    int m_folderDescriptor = -1;
    FileLock m_lock;
    QLocalServer *m_server = nullptr;
};

} // namespace velnote
