/*
 * Passes a run's text from the reading thread to the GUI thread in batches. offer() appends to
 * m_pending under the mutex and, when no delivery is posted, posts one delayed so that deliveries
 * keep minimumInterval apart. deliverPending() takes everything pending at once. Each posted
 * lambda holds a shared_ptr, which keeps the relay alive until it runs.
 */
#include "core/OutputRelay.h"

#include "core/Threading.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

namespace velnote
{

std::shared_ptr<OutputRelay> OutputRelay::create(Receiver receive)
{
    // The constructor is private, so std::make_shared cannot reach it.
    return std::shared_ptr<OutputRelay>(new OutputRelay(std::move(receive)));
}

void OutputRelay::offer(const QString &appended)
{
    if (appended.isEmpty())
        return;
    int delay = -1;
    {
        QMutexLocker lock(&m_mutex);
        m_pending.append(appended);
        if (!std::exchange(m_posted, true)) {
            // With the last delivery 30 ms ago the delay is 70 ms; before any delivery it is 0.
            const qint64 since = m_sinceDelivery.isValid() ? m_sinceDelivery.elapsed() : minimumInterval;
            delay = int(std::max<qint64>(0, minimumInterval - since));
        }
    }
    if (delay >= 0)
        post(delay);
}

void OutputRelay::flush()
{
    bool waiting = false;
    {
        QMutexLocker lock(&m_mutex);
        waiting = !m_pending.isEmpty();
    }
    if (waiting)
        post(0);
}

void OutputRelay::post(int delayMs)
{
    postToMainThread([self = shared_from_this(), delayMs] {
        if (delayMs == 0)
            return self->deliverPending();
        QTimer::singleShot(delayMs, Qt::PreciseTimer, QCoreApplication::instance(),
                           [self] { self->deliverPending(); });
    });
}

void OutputRelay::deliverPending()
{
    QString appended;
    {
        QMutexLocker lock(&m_mutex);
        appended = std::exchange(m_pending, QString());
        m_posted = false;
        m_sinceDelivery.start();
    }
    if (appended.isEmpty())
        return; // taken by an earlier delivery
    // `restarted` is true for the first delivery only.
    m_receive(appended, !std::exchange(m_delivered, true));
}

} // namespace velnote
