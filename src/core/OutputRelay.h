#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

namespace velnote
{

// Carries a run's growing output from the pipe's reading thread to the GUI
// thread. Every delivery carries the whole output so far, shared with the
// runner's output buffer, which goes on appending without a copy (a
// GrowingText); at most one delivery waits for the GUI at a time. When the
// GUI falls behind, later chunks join the waiting delivery; nothing is lost,
// as each carries all. Deliveries are also paced: at most one per
// `minimumInterval`, so a recogniser that prints dozens of lines a second
// costs the GUI ten refreshes a second, not one per line.
class OutputRelay : public std::enable_shared_from_this<OutputRelay>
{
public:
    // `receive(whole, previousSize)` runs on the GUI thread; the first
    // previousSize characters of `whole` are the whole of the last delivery.
    using Receiver = std::function<void(const QString &whole, qsizetype previousSize)>;

    static constexpr int minimumInterval = 100; // ms

    static std::shared_ptr<OutputRelay> create(Receiver receive);

    // Reading thread: the whole output so far, which only ever grows by
    // appending (the runner's output buffer).
    void offer(const QString &whole);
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
    QString m_pending;             // the latest output offered, not yet delivered
    qsizetype m_offered = 0;       // length of the output offered so far
    bool m_posted = false;         // a delivery waits for the GUI
    QElapsedTimer m_sinceDelivery; // invalid before the first delivery
    // GUI thread only.
    qsizetype m_delivered = 0; // length of the last delivery
};

} // namespace velnote
