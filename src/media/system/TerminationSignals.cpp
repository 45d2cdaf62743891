/*
 * Turns SIGTERM, SIGHUP and SIGINT into the received signal on the object's thread through a
 * self-pipe. The handler writes the signal number as one byte into a socket pair, and a
 * QSocketNotifier on the read end calls readSignal, which emits it. endWithin is a separate
 * watchdog that ends the process after a delay.
 */
#include "media/system/TerminationSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velnote
{

namespace
{

// The notifier watches the read end [0] and the handler writes to [1]; -1 marks an end that is
// closed or was never opened.
int signalPipe[2] = {-1, -1};
std::atomic_bool handling{false};
constexpr int handled[] = {SIGTERM, SIGHUP, SIGINT};

// Only async-signal-safe calls in here.
void onSignal(int number)
{
    // The flag is never cleared, so every signal after the first exits at once, e.g. a second
    // SIGINT (2) exits with status 130.
    if (handling.exchange(true))
        ::_exit(128 + number);
    const unsigned char byte = static_cast<unsigned char>(number);
    (void)!::write(signalPipe[1], &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        qWarning("Cannot watch for termination signals: socketpair failed");
        return;
    }
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);
    struct sigaction action {
    };
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : handled)
        ::sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    for (int number : handled)
        std::signal(number, SIG_DFL);
    delete m_notifier;
    for (int &fd : signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void TerminationSignals::readSignal()
{
    unsigned char byte = 0;
    if (::read(signalPipe[0], &byte, 1) == 1)
        emit received(int(byte));
}

void TerminationSignals::endWithin(int seconds)
{
    std::thread([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        ::_exit(128 + SIGTERM);
    }).detach();
}

} // namespace velnote
