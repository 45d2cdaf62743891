#pragma once

#include <QObject>

class QSocketNotifier;

namespace velnote
{

// SIGTERM (a logout, `systemctl --user stop`), SIGHUP (the terminal or the
// session gone) and SIGINT (Ctrl+C) as a signal on the GUI thread, so the app
// can end as closing its window does instead of dying mid-recording. A
// second one while the first is handled ends the process at once. One
// instance per process.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // Ends the process if it is still alive `seconds` after this call,
    // whatever it is waiting for: what could not be finished by then is
    // found again at the next start.
    static void endWithin(int seconds);

signals:
    void received(int signalNumber);

private:
    void readSignal();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace velnote
