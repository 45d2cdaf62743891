/*
 * Runs a caller's body once on its own thread, with a libpulse main loop that the thread creates
 * and frees. The loop is published under m_loopMutex only while the body runs, so wakeUp from
 * another thread either interrupts its poll or does nothing. When the body returns, the thread
 * sets m_done under m_doneMutex and signals; finish waits on that signal and then joins, or
 * detaches after the timeout.
 */
#include "media/audio/PulseLoopThread.h"

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/subscribe.h>

#include <chrono>

namespace velnote
{

void PulseLoopThread::start(std::function<void(pa_mainloop *loop)> body)
{
    // A second start is ignored while the previous thread has been neither joined nor detached,
    // even if its body has already returned.
    if (m_thread.joinable())
        return;
    m_thread = std::thread([this, body = std::move(body)] {
        pa_mainloop *loop = pa_mainloop_new();
        {
            std::lock_guard lock(m_loopMutex);
            m_loop = loop;
        }
        body(loop);
        {
            std::lock_guard lock(m_loopMutex);
            m_loop = nullptr;
        }
        // pa_mainloop_new can fail; the body still runs and receives null.
        if (loop)
            pa_mainloop_free(loop);
        std::lock_guard lock(m_doneMutex);
        m_done = true;
        m_doneChanged.notify_all();
    });
}

void PulseLoopThread::wakeUp()
{
    std::lock_guard lock(m_loopMutex);
    if (m_loop)
        pa_mainloop_wakeup(m_loop);
}

void PulseLoopThread::finish()
{
    wakeUp();
    if (!m_thread.joinable())
        return;
    std::unique_lock lock(m_doneMutex);
    if (m_doneChanged.wait_for(lock, std::chrono::milliseconds(500), [&] { return m_done; })) {
        lock.unlock();
        m_thread.join();
    } else {
        m_thread.detach();
    }
}

void releaseContext(pa_context *&context)
{
    if (!context)
        return;
    // The callbacks are cleared before disconnecting, so the disconnect and unref do not call back
    // into an owner that is being torn down.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
}

} // namespace velnote
