#include "media/audio/PulseCapture.h"

#include "media/audio/PulseLoopThread.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

namespace velnote
{

QString captureFailureText(CaptureFailure failure, bool monitor, const QString &detail)
{
    switch (failure) {
    case CaptureFailure::none:
        return {};
    case CaptureFailure::serverNotRunning:
        return QStringLiteral("the sound server is not running");
    case CaptureFailure::accessDenied:
        return QStringLiteral("the sound server denied access");
    case CaptureFailure::serverNotAnswering:
        return QStringLiteral("the sound server did not answer");
    case CaptureFailure::noSource:
        return monitor ? QStringLiteral("the sound output to record was not found")
                       : QStringLiteral("no microphone was found");
    case CaptureFailure::sourceLost:
        return monitor ? QStringLiteral("the sound output being recorded went away")
                       : QStringLiteral("the microphone was disconnected");
    case CaptureFailure::serverLost:
        return QStringLiteral("the sound server stopped");
    case CaptureFailure::other:
        break;
    }
    return detail.isEmpty() ? QStringLiteral("the sound server reported an error") : detail;
}

QString recordingStartFailedText(const QString &reason)
{
    return QStringLiteral("Could not start recording: ") + reason;
}

QString recordingStoppedText(const QString &reason)
{
    return QStringLiteral("Recording stopped: ") + reason + QStringLiteral(". What was recorded until then is kept.");
}

QString failureSentence(const QString &reason)
{
    if (reason.isEmpty())
        return reason;
    QString sentence = reason.at(0).toUpper() + reason.mid(1);
    if (!sentence.endsWith(QLatin1Char('.')))
        sentence += QLatin1Char('.');
    return sentence;
}

QString recordingWriteFailureText(const QString &systemReason)
{
    return QStringLiteral("the recording could not be written (%1)").arg(systemReason);
}

CaptureFailure captureFailureFor(int error)
{
    switch (error) {
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_INVALIDSERVER:
        return CaptureFailure::serverNotRunning;
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY:
        return CaptureFailure::accessDenied;
    case PA_ERR_TIMEOUT:
        return CaptureFailure::serverNotAnswering;
    case PA_ERR_NOENTITY:
        return CaptureFailure::noSource;
    case PA_ERR_KILLED:
        return CaptureFailure::sourceLost;
    case PA_ERR_CONNECTIONTERMINATED:
        return CaptureFailure::serverLost;
    default:
        return CaptureFailure::other;
    }
}

std::optional<std::chrono::nanoseconds> readFrameSounded(const pa_timing_info &info, double bytesPerSecond,
                                                         std::chrono::nanoseconds now,
                                                         std::chrono::nanoseconds realNow)
{
    using std::chrono::nanoseconds;
    // The server took stock at `timestamp`: the frame at its write index
    // plus what its source (and, for a monitor, less what its output) still
    // held was sounding then. How long its answer took to be read is the
    // age of that moment already; counted again (transport_usec), a process
    // that read it late (frozen, or busy) would place its audio that much early.
    const double stockSounding =
        double(info.write_index) / bytesPerSecond + (double(info.source_usec) - double(info.sink_usec)) / 1e6;
    const double frameSounding = double(info.read_index) / bytesPerSecond;
    const nanoseconds stockAge = realNow - (std::chrono::seconds(info.timestamp.tv_sec) +
                                            std::chrono::microseconds(info.timestamp.tv_usec));
    const nanoseconds sounded = now - stockAge + nanoseconds(qint64((frameSounding - stockSounding) * 1e9));
    // A clock set meanwhile, or a server's answer out of reason.
    if (sounded > now - std::chrono::minutes(1) && sounded < now + std::chrono::seconds(10))
        return sounded;
    return std::nullopt;
}

// What the GUI side and the capture thread share. The capture thread keeps
// it alive as long as it runs, so a thread left behind by stop() never
// touches freed memory.
struct PulseCapture::Shared {
    Options options;
    TimedChunkHandler handler;
    std::atomic_bool quit{false};

    // Held while the handler runs and while a result is posted to the owner;
    // stop() lets go to end both.
    OwnerLink<PulseCapture> owner;
    PulseLoopThread thread;

    explicit Shared(PulseCapture *capture) : owner(capture) {}
};

namespace
{

bool isMonitorDevice(const QString &device)
{
    return device == QLatin1String("@DEFAULT_MONITOR@") || device.endsWith(QLatin1String(".monitor"));
}

// Lives on the capture thread: the connection, the stream and their callbacks.
class CaptureSession
{
public:
    using Deliver = std::function<void(const char *, size_t, const CaptureTiming &)>;

    CaptureSession(PulseCapture::Options options, std::function<void(CaptureFailure, QString)> fail,
                   std::function<void()> ready, Deliver deliver)
        : m_options(std::move(options)), m_fail(std::move(fail)), m_ready(std::move(ready)),
          m_deliver(std::move(deliver)), m_isMonitor(isMonitorDevice(m_options.device)),
          m_followsOutput(m_options.device == QLatin1String("@DEFAULT_MONITOR@"))
    {
    }

    void run(pa_mainloop *loop, const std::atomic_bool &quit)
    {
        using Clock = std::chrono::steady_clock;
        m_context = pa_context_new(pa_mainloop_get_api(loop), "Velnote");
        if (!m_context) {
            finish(CaptureFailure::other, QStringLiteral("the sound library could not be set up"));
            return;
        }
        pa_context_set_state_callback(m_context, &CaptureSession::contextStateChanged, this);
        const QByteArray server = m_options.server.toUtf8();
        if (pa_context_connect(m_context, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) < 0)
            finishWithError(pa_context_errno(m_context));
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_options.startTimeoutMilliseconds);
        const std::chrono::milliseconds tick(m_options.tickMilliseconds);
        Clock::time_point nextTick = Clock::now() + tick;
        while (!quit && !m_finished) {
            int timeout = -1;
            if (!m_isReady) {
                const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
                if (left.count() <= 0) {
                    finish(CaptureFailure::serverNotAnswering, {});
                    break;
                }
                timeout = int(left.count());
            } else if (tick.count() > 0) {
                const auto left = std::chrono::duration_cast<std::chrono::microseconds>(nextTick - Clock::now());
                timeout = int(std::max<std::chrono::microseconds::rep>(left.count(), 0));
            }
            if (pa_mainloop_prepare(loop, timeout) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
                break;
            if (tick.count() > 0 && m_isReady && !m_finished && Clock::now() >= nextTick) {
                CaptureTiming timing;
                timing.sounded = steadyNow();
                // Idle up to that moment only if the server has not said
                // otherwise by then: what it sent meanwhile (a source resumed,
                // its audio) is read first, else a thread kept waiting would
                // lay silence over what sounded while it waited.
                for (int pending = 0; pending < 64 && !quit && !m_finished; ++pending) {
                    if (pa_mainloop_iterate(loop, 0, nullptr) <= 0)
                        break;
                }
                if (m_finished)
                    break;
                timing.idle = m_stream && pa_stream_is_suspended(m_stream) == 1;
                m_deliver(nullptr, 0, timing);
                nextTick = Clock::now() + tick;
            }
        }
        release();
    }

private:
    static void contextStateChanged(pa_context *context, void *self)
    {
        auto *session = static_cast<CaptureSession *>(self);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            session->openStream();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            if (session->m_isReady)
                session->finish(CaptureFailure::serverLost, {});
            else
                session->finishWithError(pa_context_errno(context));
            break;
        default:
            break;
        }
    }

    static void streamStateChanged(pa_stream *stream, void *self)
    {
        auto *session = static_cast<CaptureSession *>(self);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            // A microphone runs once its source is known to be one.
            if (session->m_isMonitor)
                session->becomeReady();
            else
                session->checkSource(stream);
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            if (pa_context_get_state(session->m_context) != PA_CONTEXT_READY)
                session->finish(session->m_isReady ? CaptureFailure::serverLost : CaptureFailure::serverNotRunning, {});
            else if (session->m_isReady)
                session->finish(CaptureFailure::sourceLost, {});
            else
                session->finishWithError(pa_context_errno(session->m_context));
            break;
        default:
            break;
        }
    }

    void becomeReady()
    {
        m_isReady = true;
        if (m_followsOutput)
            followDefaultOutput();
        m_ready();
    }

    // The server moved the stream, its source having gone away (or a user
    // having moved it).
    static void streamMoved(pa_stream *stream, void *self)
    {
        auto *session = static_cast<CaptureSession *>(self);
        session->breakOff();
        session->checkSource(stream);
    }

    // A microphone must never record the speakers: with no microphone left
    // the server puts a microphone's stream on a monitor, at the start (the
    // default source is one) or by a move. Until the source is known not to
    // be a monitor, nothing of it is kept.
    void checkSource(pa_stream *stream)
    {
        m_sourceUnchecked = true;
        pa_operation *query = pa_context_get_source_info_by_index(m_context, pa_stream_get_device_index(stream),
                                                                  &CaptureSession::sourceKnown, this);
        if (query)
            pa_operation_unref(query);
        else
            finish(wrongSource(), {});
    }

    // A source that is not what was asked for: none was found at the start,
    // the one recorded went away later.
    CaptureFailure wrongSource() const { return m_isReady ? CaptureFailure::sourceLost : CaptureFailure::noSource; }

    static void sourceKnown(pa_context *, const pa_source_info *info, int eol, void *self)
    {
        auto *session = static_cast<CaptureSession *>(self);
        if (eol > 0 || !session->m_stream || session->m_finished)
            return;
        if (!info) {
            session->finish(session->wrongSource(), {});
            return;
        }
        if (info->index != pa_stream_get_device_index(session->m_stream))
            return; // moved again meanwhile: that move's answer decides
        const bool monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        if (!session->m_isMonitor) {
            if (monitor) {
                session->finish(session->wrongSource(), {});
                return;
            }
            session->m_sourceUnchecked = false;
            if (!session->m_isReady)
                session->becomeReady();
        } else if (monitor) {
            session->m_sourceUnchecked = false;
        } else if (session->m_followsOutput) {
            // The output went away and the server fell back on a microphone:
            // silence until the stream is on the new output's monitor.
            session->findDefaultOutput();
        }
    }

    // A capture of "@DEFAULT_MONITOR@" records whatever the default output
    // is: when another one is picked, the stream moves to its monitor.
    void followDefaultOutput()
    {
        pa_context_set_subscribe_callback(m_context, &CaptureSession::serverChanged, this);
        if (pa_operation *subscription = pa_context_subscribe(m_context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
            pa_operation_unref(subscription);
    }

    static void serverChanged(pa_context *, pa_subscription_event_type_t type, uint32_t, void *self)
    {
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER)
            static_cast<CaptureSession *>(self)->findDefaultOutput();
    }

    void findDefaultOutput()
    {
        if (pa_operation *query = pa_context_get_server_info(m_context, &CaptureSession::serverKnown, this))
            pa_operation_unref(query);
    }

    static void serverKnown(pa_context *context, const pa_server_info *info, void *self)
    {
        if (!info || !info->default_sink_name)
            return;
        if (pa_operation *query =
                pa_context_get_sink_info_by_name(context, info->default_sink_name, &CaptureSession::outputKnown, self))
            pa_operation_unref(query);
    }

    static void outputKnown(pa_context *context, const pa_sink_info *info, int eol, void *self)
    {
        auto *session = static_cast<CaptureSession *>(self);
        if (eol != 0 || !info || !session->m_stream || session->m_finished ||
            info->monitor_source == pa_stream_get_device_index(session->m_stream))
            return;
        // The gap while the stream moves is silence in the recording.
        if (pa_operation *move = pa_context_move_source_output_by_index(context, pa_stream_get_index(session->m_stream),
                                                                        info->monitor_source, nullptr, nullptr))
            pa_operation_unref(move);
    }

    static void streamReadable(pa_stream *, size_t, void *self) { static_cast<CaptureSession *>(self)->drain(); }

    // The source was suspended or the server dropped audio it could not
    // hand over: what comes next does not follow what came before.
    static void streamBroken(pa_stream *, void *self) { static_cast<CaptureSession *>(self)->breakOff(); }

    void breakOff()
    {
        m_continues = false;
        m_timingKnown = false;
        ++m_breaks;
    }

    static void timingUpdated(pa_stream *, int, void *self)
    {
        auto *session = static_cast<CaptureSession *>(self);
        session->m_awaitingTiming = false;
        // Asked before the latest break: its answer may tell of the source before.
        session->m_timingKnown = session->m_timingAsked == session->m_breaks;
        session->drain();
    }

    void drain()
    {
        while (!m_finished && m_stream && pa_stream_readable_size(m_stream) > 0) {
            if (m_awaitingTiming)
                return;
            if (m_options.timed && !m_timingKnown && !m_sourceUnchecked) {
                // Where audio after a break belongs only the server's
                // current timing tells; the audio waits in the stream.
                m_awaitingTiming = true;
                m_timingAsked = m_breaks;
                if (pa_operation *update = pa_stream_update_timing_info(m_stream, &CaptureSession::timingUpdated, this)) {
                    pa_operation_unref(update);
                    return;
                }
                m_awaitingTiming = false;
                m_timingKnown = true;
            }
            const void *data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(m_stream, &data, &bytes) < 0) {
                finishWithError(pa_context_errno(m_context));
                return;
            }
            if (bytes == 0)
                return;
            if (m_sourceUnchecked) {
                // Audio of a source not yet known to be a microphone.
                breakOff();
            } else {
                CaptureTiming timing;
                timing.sounded = m_options.timed ? soundedAt() : steadyNow();
                timing.spread = m_spread;
                timing.continues = m_continues;
                m_continues = true;
                if (data) {
                    m_deliver(static_cast<const char *>(data), bytes, timing);
                } else {
                    // A hole in the stream: silence keeps the take's length true.
                    m_silence.assign(bytes, 0);
                    m_deliver(m_silence.data(), bytes, timing);
                }
            }
            pa_stream_drop(m_stream);
        }
    }

    // When the frame at the read index sounded, by the server's latest
    // word; without it, everything waiting arrived by now.
    std::chrono::nanoseconds soundedAt()
    {
        using std::chrono::nanoseconds;
        const nanoseconds now = steadyNow();
        const pa_sample_spec *spec = pa_stream_get_sample_spec(m_stream);
        const double bytesPerSecond = spec ? double(pa_bytes_per_second(spec)) : 0.0;
        if (bytesPerSecond <= 0)
            return now;
        const pa_timing_info *info = pa_stream_get_timing_info(m_stream);
        if (info && !info->read_index_corrupt && !info->write_index_corrupt) {
            m_spread = std::max(m_spread, std::chrono::duration_cast<nanoseconds>(std::chrono::microseconds(
                                              std::max(info->source_usec, info->sink_usec))));
            const auto realNow =
                std::chrono::duration_cast<nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
            if (const std::optional<nanoseconds> sounded = readFrameSounded(*info, bytesPerSecond, now, realNow))
                return *sounded;
        }
        return now - nanoseconds(qint64(double(pa_stream_readable_size(m_stream)) / bytesPerSecond * 1e9));
    }

    void openStream()
    {
        pa_sample_spec sampleFormat{};
        sampleFormat.format = PA_SAMPLE_S16LE;
        sampleFormat.rate = uint32_t(m_options.sampleRate);
        sampleFormat.channels = uint8_t(m_options.channels);
        const QByteArray name = m_options.streamName.toUtf8();
        m_stream = pa_stream_new(m_context, name.constData(), &sampleFormat, nullptr);
        if (!m_stream) {
            finishWithError(pa_context_errno(m_context));
            return;
        }
        pa_stream_set_state_callback(m_stream, &CaptureSession::streamStateChanged, this);
        pa_stream_set_read_callback(m_stream, &CaptureSession::streamReadable, this);
        pa_stream_set_moved_callback(m_stream, &CaptureSession::streamMoved, this);
        pa_stream_set_suspended_callback(m_stream, &CaptureSession::streamBroken, this);
        pa_stream_set_overflow_callback(m_stream, &CaptureSession::streamBroken, this);
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
        // Without a small fragment the server sends audio in lumps seconds apart.
        attr.fragsize = uint32_t(pa_usec_to_bytes(pa_usec_t(m_options.fragmentMilliseconds) * 1000, &sampleFormat));
        const QByteArray device = m_options.device.toUtf8();
        // A stream on the default source follows the server to another
        // source when its own goes away; one on a named device ends then,
        // so the loss is reported instead of recording something else.
        const bool pinned = !device.isEmpty() && m_options.keepDevice;
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | (pinned ? PA_STREAM_DONT_MOVE : 0) |
                                             (m_options.timed ? PA_STREAM_AUTO_TIMING_UPDATE : 0));
        if (pa_stream_connect_record(m_stream, device.isEmpty() ? nullptr : device.constData(), &attr, flags) < 0)
            finishWithError(pa_context_errno(m_context));
    }

    void finishWithError(int error) { finish(captureFailureFor(error), QString::fromUtf8(pa_strerror(error))); }

    void finish(CaptureFailure failure, const QString &detail)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_fail(failure, detail);
    }

    void release()
    {
        if (m_stream) {
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_set_read_callback(m_stream, nullptr, nullptr);
            pa_stream_set_moved_callback(m_stream, nullptr, nullptr);
            pa_stream_set_suspended_callback(m_stream, nullptr, nullptr);
            pa_stream_set_overflow_callback(m_stream, nullptr, nullptr);
            if (pa_stream_get_state(m_stream) == PA_STREAM_READY || pa_stream_get_state(m_stream) == PA_STREAM_CREATING)
                pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
            m_stream = nullptr;
        }
        releaseContext(m_context);
    }

    PulseCapture::Options m_options;
    std::function<void(CaptureFailure, QString)> m_fail;
    std::function<void()> m_ready;
    Deliver m_deliver;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    const bool m_isMonitor;
    const bool m_followsOutput;
    bool m_isReady = false;
    bool m_finished = false;
    bool m_sourceUnchecked = false;
    bool m_continues = false;       // the next chunk follows the last one delivered
    bool m_timingKnown = false;     // the server's timing is as new as the last break
    bool m_awaitingTiming = false;  // asked for it; the audio waits
    quint64 m_breaks = 0;
    quint64 m_timingAsked = 0;
    std::chrono::nanoseconds m_spread{0};
    std::vector<char> m_silence;
};

} // namespace

PulseCapture::PulseCapture(Options options, ChunkHandler handler, QObject *parent)
    : PulseCapture(std::move(options),
                   TimedChunkHandler([handler = std::move(handler)](const char *data, qsizetype bytes,
                                                                    const CaptureTiming &) { handler(data, bytes); }),
                   parent)
{
}

PulseCapture::PulseCapture(Options options, TimedChunkHandler handler, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_shared(std::make_shared<Shared>(this))
{
    m_shared->options = m_options;
    m_shared->handler = std::move(handler);
}

PulseCapture::~PulseCapture()
{
    stop();
}

bool PulseCapture::isMonitor() const
{
    return isMonitorDevice(m_options.device);
}

void PulseCapture::start()
{
    if (m_started || !m_shared)
        return;
    m_started = true;
    std::shared_ptr<Shared> shared = m_shared;
    shared->thread.start([shared](pa_mainloop *loop) {
        CaptureSession session(
            shared->options,
            [shared](CaptureFailure failure, QString detail) {
                shared->owner.post([failure, detail](PulseCapture *owner) { owner->handleFailure(failure, detail); });
            },
            [shared] { shared->owner.post([](PulseCapture *owner) { owner->handleReady(); }); },
            [shared](const char *data, size_t bytes, const CaptureTiming &timing) {
                shared->owner.whileHeld([&] {
                    if (shared->handler)
                        shared->handler(data, qsizetype(bytes), timing);
                });
            });
        if (loop)
            session.run(loop, shared->quit);
    });
}

void PulseCapture::stop()
{
    if (!m_shared)
        return;
    const std::shared_ptr<Shared> shared = std::move(m_shared);
    m_ready = false;
    shared->quit = true;
    shared->thread.wakeUp();
    // Waits for a chunk being handled right now, and for nothing else.
    shared->owner.release();
    shared->thread.finish();
}

void PulseCapture::handleReady()
{
    if (!m_shared)
        return;
    m_ready = true;
    emit ready();
}

void PulseCapture::handleFailure(CaptureFailure failure, const QString &detail)
{
    if (!m_shared)
        return;
    m_failure = failure;
    stop();
    emit failed(captureFailureText(failure, isMonitor(), detail));
}

} // namespace velnote
