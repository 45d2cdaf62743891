#pragma once

#include <QMetaObject>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

struct pa_mainloop;
struct pa_context;

namespace velnote
{

// A libpulse main loop on a thread of its own, for an object on the GUI
// thread that must never wait on the sound server (PulseCapture,
// PulseAudioPlayer). It lives in state shared by both sides; the thread's
// body keeps that state alive as long as it runs.
class PulseLoopThread
{
public:
    // Runs `body` once on a new thread with a main loop of its own, null when
    // none could be made.
    void start(std::function<void(pa_mainloop *loop)> body);
    bool isStarted() const { return m_thread.joinable(); }
    // Interrupts the loop's poll; from any thread.
    void wakeUp();
    // Once the body has been told to end: waits up to half a second for the
    // thread, which only drops its connection then; should it still be busy,
    // it finishes on its own.
    void finish();

private:
    std::mutex m_loopMutex;
    pa_mainloop *m_loop = nullptr;
    std::mutex m_doneMutex;
    std::condition_variable m_doneChanged;
    bool m_done = false;
    std::thread m_thread;
};

// Ends a connection made on a loop thread, its callbacks first, and nulls it.
void releaseContext(pa_context *&context);

// Hands calls from a worker thread to an object on its own thread, until the
// object lets go.
template<class Owner>
class OwnerLink
{
public:
    explicit OwnerLink(Owner *owner) : m_owner(owner) {}

    // Queues `call` to the owner's thread; dropped when the owner has let go.
    void post(std::function<void(Owner *)> call)
    {
        std::lock_guard lock(m_mutex);
        if (Owner *owner = m_owner)
            QMetaObject::invokeMethod(owner, [owner, call = std::move(call)] { call(owner); }, Qt::QueuedConnection);
    }
    // Runs `work` on this thread unless the owner has let go; letting go
    // waits for it.
    template<class Work>
    void whileHeld(Work &&work)
    {
        std::lock_guard lock(m_mutex);
        if (m_owner)
            work();
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_owner = nullptr;
    }

private:
    std::mutex m_mutex;
    Owner *m_owner = nullptr;
};

} // namespace velnote
