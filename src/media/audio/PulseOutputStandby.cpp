#include "media/audio/PulseOutputStandby.h"

#include "media/audio/PulseLoopThread.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>

#include <atomic>
#include <chrono>
#include <map>

namespace velnote
{

struct PulseOutputStandby::Shared {
    Options options;
    std::atomic_bool quit{false};
    PulseLoopThread thread;
};

namespace
{

// Lives on the standby's thread: the connection and one stream per output.
class StandbySession
{
public:
    explicit StandbySession(const PulseOutputStandby::Options &options) : m_options(options) {}
    ~StandbySession() { release(); }

    void run(pa_mainloop *loop, const std::atomic_bool &quit)
    {
        m_context = pa_context_new(pa_mainloop_get_api(loop), "Velnote");
        if (!m_context)
            return;
        pa_context_set_state_callback(m_context, &StandbySession::contextStateChanged, this);
        const QByteArray server = m_options.server.toUtf8();
        if (pa_context_connect(m_context, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) < 0)
            return;
        while (!quit && !m_over) {
            if (pa_mainloop_prepare(loop, -1) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
                break;
        }
    }

private:
    static void contextStateChanged(pa_context *context, void *self)
    {
        auto *session = static_cast<StandbySession *>(self);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            pa_context_set_subscribe_callback(context, &StandbySession::serverChanged, self);
            if (pa_operation *subscription = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr))
                pa_operation_unref(subscription);
            if (pa_operation *list = pa_context_get_sink_info_list(context, &StandbySession::outputKnown, self))
                pa_operation_unref(list);
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            // Without a server nothing renders ahead; a capture reports it,
            // and the standby connects again (see the thread's body).
            session->m_over = true;
            break;
        default:
            break;
        }
    }

    static void serverChanged(pa_context *context, pa_subscription_event_type_t type, uint32_t index, void *self)
    {
        auto *session = static_cast<StandbySession *>(self);
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK)
            return;
        switch (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
        case PA_SUBSCRIPTION_EVENT_NEW:
            if (pa_operation *query =
                    pa_context_get_sink_info_by_index(context, index, &StandbySession::outputKnown, self))
                pa_operation_unref(query);
            break;
        case PA_SUBSCRIPTION_EVENT_REMOVE:
            session->drop(index);
            break;
        default:
            break;
        }
    }

    static void outputKnown(pa_context *, const pa_sink_info *info, int eol, void *self)
    {
        if (eol == 0 && info)
            static_cast<StandbySession *>(self)->hold(*info);
    }

    void hold(const pa_sink_info &output)
    {
        if (m_streams.count(output.index) || !output.monitor_source_name)
            return;
        pa_stream *stream = pa_stream_new(m_context, "Meeting output standby", &output.sample_spec, nullptr);
        if (!stream)
            return;
        pa_buffer_attr attr{};
        attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
        attr.fragsize =
            uint32_t(pa_usec_to_bytes(pa_usec_t(m_options.latencyMilliseconds) * 1000, &output.sample_spec));
        // Corked: nothing is recorded. Its latency still counts for the
        // output; it does not keep an idle output from suspending.
        const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                             PA_STREAM_DONT_MOVE | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
        if (pa_stream_connect_record(stream, output.monitor_source_name, &attr, flags) < 0) {
            pa_stream_unref(stream);
            return;
        }
        m_streams[output.index] = stream;
    }

    void drop(uint32_t output)
    {
        const auto found = m_streams.find(output);
        if (found == m_streams.end())
            return;
        close(found->second);
        m_streams.erase(found);
    }

    static void close(pa_stream *stream)
    {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY || state == PA_STREAM_CREATING)
            pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }

    void release()
    {
        for (const auto &[output, stream] : m_streams)
            close(stream);
        m_streams.clear();
        releaseContext(m_context);
    }

    PulseOutputStandby::Options m_options;
    pa_context *m_context = nullptr;
    std::map<uint32_t, pa_stream *> m_streams; // by output index
    bool m_over = false;
};

// Runs the loop for `wait` or until told to quit; false when the loop fails.
bool idle(pa_mainloop *loop, const std::atomic_bool &quit, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!quit) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= left.zero())
            return true;
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
        if (pa_mainloop_prepare(loop, int(micros)) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
            return false;
    }
    return true;
}

} // namespace

PulseOutputStandby::PulseOutputStandby(Options options) : m_shared(std::make_shared<Shared>())
{
    m_shared->options = std::move(options);
    // Read here, not on the thread: the environment may change meanwhile.
    if (m_shared->options.server.isEmpty())
        m_shared->options.server = qEnvironmentVariable("PULSE_SERVER");
    std::shared_ptr<Shared> shared = m_shared;
    shared->thread.start([shared](pa_mainloop *loop) {
        if (!loop)
            return;
        // A server that went away (restarted, or not up yet) is connected
        // to again: its outputs render far ahead otherwise, and the first
        // seconds of a later recording are lost. Soon, before the players
        // that come back with the server start: an output that renders two
        // seconds ahead by the time its monitor is held goes on doing so
        // until that stretch has played, and a capture opened meanwhile
        // hears nothing of it. A failed try costs a fraction of a
        // millisecond.
        const auto retry = std::chrono::milliseconds(shared->options.retryMilliseconds);
        while (!shared->quit) {
            {
                StandbySession session(shared->options);
                session.run(loop, shared->quit);
            }
            if (!idle(loop, shared->quit, retry))
                break;
        }
    });
}

PulseOutputStandby::~PulseOutputStandby()
{
    m_shared->quit = true;
    m_shared->thread.finish();
}

} // namespace velnote
