#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

namespace velnote
{

// Carries a run's output from the pipe's reading thread to the GUI thread as
// what is new: each delivery holds the text added since the one before, and
// the first says the output started again. At most one delivery waits for
// the GUI at a time; when the GUI falls behind, later chunks join the waiting
// one, so nothing is lost. Deliveries are also paced: at most one per
// `minimumInterval`, so a recogniser that prints dozens of lines a second
// costs the GUI ten refreshes a second, not one per line.
class OutputRelay : public std::enable_shared_from_this<OutputRelay>
{
public:
    // `receive(appended, restarted)` runs on the GUI thread; `restarted`
    // when everything received before belongs to another output.
    using Receiver = std::function<void(const QString &appended, bool restarted)>;

    static constexpr int minimumInterval = 100; // ms

    static std::shared_ptr<OutputRelay> create(Receiver receive);

    // Reading thread: the text a chunk added to the output.
    void offer(const QString &appended);
    // Reading thread, when the output has ended: what waits is delivered
    // now, ahead of anything the thread posts next (the run's end), and a
    // paced delivery still to come finds nothing left.
    void flush();

private:
    explicit OutputRelay(Receiver receive) : m_receive(std::move(receive)) {}
    void deliverPending();
    void post(int delayMs);

    Receiver m_receive;
    // Shared with the reading thread.
    QMutex m_mutex;
    QString m_pending;             // offered, not yet delivered
    bool m_posted = false;         // a delivery waits for the GUI
    QElapsedTimer m_sinceDelivery; // invalid before the first delivery
    // GUI thread only.
    bool m_delivered = false; // the first delivery went out
};

} // namespace velnote
