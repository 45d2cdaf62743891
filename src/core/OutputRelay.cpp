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
        // Only the new part is taken: holding `whole` would make the
        // runner's next append copy everything.
        m_pending.append(QStringView(whole).sliced(m_offered));
        m_offered = whole.size();
        post = !std::exchange(m_posted, true);
    }
    if (post)
        postToMainThread([self = shared_from_this()] { self->deliverPending(); });
}

void OutputRelay::deliverPending()
{
    QString more;
    {
        QMutexLocker lock(&m_mutex);
        more = std::exchange(m_pending, QString());
        m_posted = false;
    }
    const qsizetype previousSize = m_whole.value().size();
    m_whole.append(more);
    more = QString();
    m_receive(m_whole.value(), previousSize);
}

} // namespace velnote
