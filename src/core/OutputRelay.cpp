#include "core/OutputRelay.h"

#include "core/Threading.h"

namespace velnote
{

std::shared_ptr<OutputRelay> OutputRelay::create(Receiver receive)
{
    return std::shared_ptr<OutputRelay>(new OutputRelay(std::move(receive)));
}

void OutputRelay::offer(const QString &whole)
{
    bool post = false;
    {
        QMutexLocker lock(&m_mutex);
        if (whole.size() <= m_offered)
            return;
        m_pending = whole;
        m_offered = whole.size();
        post = !std::exchange(m_posted, true);
    }
    if (post)
        postToMainThread([self = shared_from_this()] { self->deliverPending(); });
}

void OutputRelay::deliverPending()
{
    QString whole;
    {
        QMutexLocker lock(&m_mutex);
        whole = std::exchange(m_pending, QString());
        m_posted = false;
    }
    m_receive(whole, std::exchange(m_delivered, whole.size()));
}

} // namespace velnote
