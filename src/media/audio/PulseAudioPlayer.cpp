/*
 * Plays an audio file through the PulseAudio sound server, decoding it with the ffmpeg helpers on
 * a playback thread of its own. The GUI-side PulseAudioPlayer only writes requests (whether to
 * play, where to seek) into the Shared block under its mutex and wakes the thread. On that thread,
 * PlaybackSession reads those requests on each loop pass, brings the connection and stream in line
 * with them, and feeds PlaybackSource's decoded floats whenever the server asks for more. It also
 * writes the heard position back under the same mutex. Failures and the end of the file reach the
 * player as handleEnd() through the owner link; open() must succeed before play() starts the
 * thread, and shutDown() sets quit and finishes the thread before a reopen or destruction.
 */
#include "media/audio/PulseAudioPlayer.h"

#include "core/RegularFile.h"
#include "media/audio/FfmpegSupport.h"
#include "media/audio/PulseCapture.h"
#include "media/audio/PulseLoopThread.h"

#include <QFile>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

namespace velnote
{

using namespace ffmpeg;

namespace
{

// Sound queued at the server ahead of what is heard: enough to ride out a
// busy moment, short enough that a pause or a seek is heard at once.
constexpr int bufferMilliseconds = 200;
// How often the heard position is read while sound plays.
constexpr int positionMicroseconds = 40000;

// Sorts the server's error code into the capture code's failure kinds. A missing or lost device is
// reworded, because for playback it is an output, not a source; every other kind uses the shared
// capture wording with the library's own error text.
QString serverFailureText(int error)
{
    switch (const CaptureFailure failure = captureFailureFor(error)) {
    case CaptureFailure::noSource:
        return QStringLiteral("no sound output was found");
    case CaptureFailure::sourceLost:
        return QStringLiteral("the sound output went away");
    default:
        return captureFailureText(failure, false, QString::fromUtf8(pa_strerror(error)));
    }
}

QString decodeFailureText(const ConversionResult &result)
{
    return QStringLiteral("the file cannot be decoded (%1)").arg(reasonOf(result));
}

// The file's audio, decoded as it is played into interleaved floats of the
// file's own rate, in mono or stereo.
class PlaybackSource final : public SampleSink
{
public:
    // Succeeds only when the container opens, has an audio track, its decoder opens, the rate is
    // usable and the FIFO could be made; every other case returns the failing result.
    ConversionResult open(const QString &path)
    {
        ConversionResult r = m_input.open(path, m_control);
        if (!r.ok())
            return r;
        if (!m_input.audio())
            return {Status::noAudioTrack, 0, {}};
        if (r = m_decoder.open(m_control); !r.ok())
            return r;
        const AVCodecParameters *parameters = m_input.audio()->codecpar;
        m_rate = parameters->sample_rate;
        // A mono file stays mono and any other layout is played as stereo; a six-channel file, for
        // example, is mixed by the resampler down to two channels.
        m_channels = parameters->ch_layout.nb_channels == 1 ? 1 : 2;
        // The stream is opened at the file's own rate, so a rate the server cannot take is refused
        // here rather than when Play is pressed.
        if (!isReadableSampleRate(m_rate) || m_rate > int(PA_RATE_MAX))
            return {Status::cannotReadAudio, 0, {}};
        // Interleaved float frames, starting with room for 8192 frames; the FIFO grows when push()
        // writes more.
        m_fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLT, m_channels, 8192));
        if (!m_fifo)
            return failure(m_control, Status::failed, AVERROR(ENOMEM));
        resetResampler();
        return ConversionResult::success();
    }

    void setCancel(const std::atomic_bool *cancel) { m_control.cancel = cancel; }
    double duration() const { return m_input.durationSeconds(); }
    int rate() const { return m_rate; }
    int channels() const { return m_channels; }

    // Frames already queued and the resampler's state belong to the old position, so both are
    // dropped before the decoder moves; otherwise the next stream would start with leftover sound
    // from before the seek.
    ConversionResult seek(double seconds)
    {
        av_audio_fifo_reset(m_fifo.get());
        resetResampler();
        return m_decoder.seek(seconds, m_control);
    }

    // Decodes until `frames` are queued or the file has ended.
    ConversionResult fill(int frames)
    {
        // Decoding can overshoot. Asked for 9600 frames with 1000 queued, it steps until at least
        // 9600 are queued, and the surplus waits for the next call.
        while (av_audio_fifo_size(m_fifo.get()) < frames && !m_decoder.atEnd())
            if (const ConversionResult r = m_decoder.step(*m_resampler, m_control); !r.ok())
                return r;
        return ConversionResult::success();
    }

    int take(float *out, int frames)
    {
        // Interleaved float audio sits in a single plane. At the file's end fewer frames than
        // asked may come back, and an error reads as 0 frames.
        void *planes[1] = {out};
        return std::max(0, av_audio_fifo_read(m_fifo.get(), planes, frames));
    }

    bool exhausted() const { return m_decoder.atEnd() && av_audio_fifo_size(m_fifo.get()) == 0; }

    // Called by the resampler with converted frames. A short write means the FIFO could not grow,
    // which is reported as out of memory.
    ConversionResult push(uint8_t *const *data, int samples, const ConversionControl &control) override
    {
        if (av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void **>(const_cast<uint8_t **>(data)), samples) <
            samples)
            return failure(control, Status::failed, AVERROR(ENOMEM));
        return ConversionResult::success();
    }

private:
    // A new resampler that converts to interleaved floats at the file's rate, with the default
    // layout for one or two channels.
    void resetResampler()
    {
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, m_channels);
        m_resampler = std::make_unique<Resampler>(*this, AV_SAMPLE_FMT_FLT, m_rate, layout);
        av_channel_layout_uninit(&layout);
    }

    ConversionControl m_control;
    Input m_input;
    Decoder m_decoder{m_input};
    std::unique_ptr<Resampler> m_resampler;
    FifoPtr m_fifo;
    int m_rate = 0;
    int m_channels = 0;
};

} // namespace

// What the GUI side and the playback thread share. The thread keeps it alive
// as long as it runs, so a thread left behind by the destructor never touches
// freed memory.
struct PulseAudioPlayer::Shared {
    Options options;
    // Handed to the playback thread when it starts; the GUI side no longer
    // touches it then.
    std::unique_ptr<PlaybackSource> source;
    std::atomic_bool quit{false};

    // What the player is asked to do, and the position heard.
    std::mutex mutex;
    // Set by play() and pause(); cleared by the thread when playback fails or reaches the end, so
    // it does not reconnect by itself.
    bool wantPlaying = false;
    // A seek not yet taken up by the thread. While it is set, the thread does not overwrite
    // position, so currentTime() reports the requested place.
    std::optional<double> seekTo;
    double position = 0;

    // Held while a result is posted to the owner; the destructor lets go.
    OwnerLink<PulseAudioPlayer> owner;
    PulseLoopThread thread;

    explicit Shared(PulseAudioPlayer *player) : owner(player) {}
};

namespace
{

using Clock = std::chrono::steady_clock;

// Lives on the playback thread: the connection, the stream, the decoding.
class PlaybackSession
{
public:
    using Report = std::function<void(bool failed, const QString &reason)>;

    // The references point into Shared. m_wantPlaying, m_seekTo and m_position are only touched
    // with m_mutex held.
    PlaybackSession(PulseAudioPlayer::Options options, PlaybackSource &source, std::mutex &mutex, bool &wantPlaying,
                    std::optional<double> &seekTo, double &position, Report report)
        : m_options(std::move(options)), m_source(source), m_mutex(mutex), m_wantPlaying(wantPlaying),
          m_seekTo(seekTo), m_position(position), m_report(std::move(report))
    {
    }

    // Each pass takes a snapshot of the requests under the lock and applies a seek. It then
    // reconciles, acts on what the callbacks recorded, and polls the main loop with a timeout
    // taken from the start deadline. The loop ends when quit is set or the main loop reports an
    // error.
    void run(pa_mainloop *loop, const std::atomic_bool &quit)
    {
        m_loop = loop;
        while (!quit) {
            bool want = false;
            std::optional<double> seek;
            {
                std::lock_guard lock(m_mutex);
                want = m_wantPlaying;
                seek = std::exchange(m_seekTo, std::nullopt);
            }
            if (seek) {
                dropStream();
                // dropStream() has just set m_resumeAt to the old heard position, so the seek
                // target must be written after it.
                m_resumeAt = *seek;
                m_heard = *seek;
                // A seek after the end cancels the restart from the beginning that reconcile()
                // would otherwise do.
                m_ended = false;
            }
            reconcile(want);
            // A reported failure or end has cleared wantPlaying, so the requests are read again
            // before polling.
            if (handleEvents())
                continue;
            int timeout = -1;
            if (m_deadline) {
                // The main loop takes its timeout in microseconds, so the deadline is measured in
                // those units.
                const auto left = std::chrono::duration_cast<std::chrono::microseconds>(*m_deadline - Clock::now());
                if (left.count() <= 0) {
                    m_deadline.reset();
                    // Only reported when Play is still wanted; a pause during a slow connection
                    // just drops everything without a message.
                    if (want)
                        raiseFailure(captureFailureText(CaptureFailure::serverNotAnswering, false));
                    dropStream();
                    dropContext();
                    handleEvents();
                    continue;
                }
                timeout = int(left.count());
            }
            // While sound is heard, the loop wakes at least every 40 ms so the published position
            // keeps moving.
            if (m_streamReady && !m_corked)
                timeout = timeout < 0 ? positionMicroseconds : std::min(timeout, positionMicroseconds);
            if (pa_mainloop_prepare(loop, timeout) < 0 || pa_mainloop_poll(loop) < 0 ||
                pa_mainloop_dispatch(loop) < 0)
                break;
            handleEvents();
            publishPosition();
        }
        dropStream();
        dropContext();
    }

private:
    // Brings the connection and the stream to what is asked for.
    void reconcile(bool want)
    {
        // A pause corks the stream, so the server halts it but keeps the stream and its queued
        // sound for a quick resume.
        if (!want) {
            if (m_streamReady && !m_corked)
                setCorked(true);
            return;
        }
        if (m_ended) {
            // Played to the end: Play starts again from the beginning.
            m_ended = false;
            m_resumeAt = 0;
        }
        // Connecting and opening the stream happen on separate passes: the stream is opened only
        // on a pass after the context has become ready.
        if (!m_context) {
            connect();
            return;
        }
        if (pa_context_get_state(m_context) != PA_CONTEXT_READY)
            return;
        if (!m_stream)
            openStream();
        else if (m_streamReady && m_corked)
            setCorked(false);
    }

    void connect()
    {
        // Starts the deadline that covers both the connection and the stream becoming ready.
        // NOAUTOSPAWN means no server is started when none runs, and an empty server name leaves
        // the choice to the library.
        m_context = pa_context_new(pa_mainloop_get_api(m_loop), "Velnote");
        if (!m_context) {
            raiseFailure(QStringLiteral("the sound library could not be set up"));
            return;
        }
        m_contextWasReady = false;
        pa_context_set_state_callback(m_context, &PlaybackSession::contextStateChanged, this);
        m_deadline = Clock::now() + std::chrono::milliseconds(m_options.startTimeoutMilliseconds);
        const QByteArray server = m_options.server.toUtf8();
        if (pa_context_connect(m_context, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) < 0)
            raiseFailure(serverFailureText(pa_context_errno(m_context)));
    }

    void openStream()
    {
        // A stream made after a pause, seek or server loss first moves the source to the resume
        // point. m_base then records the file time of the stream's first frame.
        if (m_resumeAt) {
            if (const ConversionResult r = m_source.seek(*m_resumeAt); !r.ok()) {
                raiseFailure(decodeFailureText(r));
                return;
            }
            m_base = *m_resumeAt;
            m_resumeAt.reset();
        }
        m_heard = m_base;
        pa_sample_spec format{};
        format.format = PA_SAMPLE_FLOAT32LE;
        format.rate = uint32_t(m_source.rate());
        format.channels = uint8_t(m_source.channels());
        m_frameBytes = pa_frame_size(&format);
        m_stream = pa_stream_new(m_context, "Playback", &format, nullptr);
        if (!m_stream) {
            raiseFailure(serverFailureText(pa_context_errno(m_context)));
            return;
        }
        m_written = 0;
        m_corked = false;
        pa_stream_set_state_callback(m_stream, &PlaybackSession::streamStateChanged, this);
        pa_stream_set_write_callback(m_stream, &PlaybackSession::streamWritable, this);
        pa_buffer_attr attr{};
        attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = uint32_t(-1);
        // Only the target length is set; -1 leaves the rest to the server. At 48 kHz stereo float,
        // for example, 200 ms is 0.2 × 48000 × 8 = 76800 bytes.
        attr.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(bufferMilliseconds) * 1000, &format));
        // Interpolated, automatically updated timing lets pa_stream_get_time() give the heard
        // position between the server's updates.
        const auto flags =
            pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
        // A deadline still running from the connection is kept, not extended.
        if (!m_deadline)
            m_deadline = Clock::now() + std::chrono::milliseconds(m_options.startTimeoutMilliseconds);
        if (pa_stream_connect_playback(m_stream, nullptr, &attr, flags, nullptr, nullptr) < 0)
            raiseFailure(serverFailureText(pa_context_errno(m_context)));
    }

    void setCorked(bool corked)
    {
        // The cork request is not waited on; m_corked changes at once, so reconcile() does not
        // send it again.
        m_corked = corked;
        if (pa_operation *operation = pa_stream_cork(m_stream, corked ? 1 : 0, nullptr, nullptr))
            pa_operation_unref(operation);
    }

    // Before the context was ever ready, a failure means the connection could not be made. After
    // it was ready, the loss is reported only when a stream was playing; otherwise it is just
    // flagged, handled quietly, and the next Play connects anew.
    static void contextStateChanged(pa_context *context, void *self)
    {
        auto *session = static_cast<PlaybackSession *>(self);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            session->m_contextWasReady = true;
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            if (!session->m_contextWasReady)
                session->raiseFailure(serverFailureText(pa_context_errno(context)));
            else if (session->m_stream && !session->m_corked)
                session->raiseFailure(captureFailureText(CaptureFailure::serverLost, false));
            else
                session->m_contextLost = true; // nothing playing: the next Play connects anew
            break;
        default:
            break;
        }
    }

    static void streamStateChanged(pa_stream *stream, void *self)
    {
        auto *session = static_cast<PlaybackSession *>(self);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            session->m_streamReady = true;
            // The stream is up, so the start deadline no longer applies.
            session->m_deadline.reset();
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            // A connection that went away is told by the context.
            if (pa_context_get_state(session->m_context) == PA_CONTEXT_READY)
                session->raiseFailure(serverFailureText(pa_context_errno(session->m_context)));
            break;
        default:
            break;
        }
    }

    static void streamWritable(pa_stream *stream, size_t bytes, void *self)
    {
        static_cast<PlaybackSession *>(self)->write(stream, bytes);
    }

    // Only a successful drain marks the end, and handleEvents() acts on it outside the callback.
    static void streamDrained(pa_stream *, int success, void *self)
    {
        auto *session = static_cast<PlaybackSession *>(self);
        if (session->m_drain) {
            pa_operation_unref(session->m_drain);
            session->m_drain = nullptr;
        }
        if (success)
            session->m_endReached = true;
    }

    void write(pa_stream *stream, size_t bytes)
    {
        // Once draining has begun nothing more is written, and after a failure nothing is written
        // until it is handled.
        if (m_draining || m_failure)
            return;
        // The server asks in bytes. For example, 76800 bytes at 8 bytes per stereo float frame is
        // 9600 frames.
        const int frames = int(bytes / m_frameBytes);
        if (const ConversionResult r = m_source.fill(frames); !r.ok()) {
            raiseFailure(decodeFailureText(r));
            return;
        }
        m_buffer.resize(size_t(frames) * size_t(m_source.channels()));
        const int taken = m_source.take(m_buffer.data(), frames);
        if (taken > 0) {
            if (pa_stream_write(stream, m_buffer.data(), size_t(taken) * m_frameBytes, nullptr, 0, PA_SEEK_RELATIVE) <
                0) {
                raiseFailure(serverFailureText(pa_context_errno(m_context)));
                return;
            }
            // m_written caps the published position and gives the end time.
            m_written += taken;
        }
        if (m_source.exhausted()) {
            // Everything is queued: the end is reported once it has been heard.
            m_draining = true;
            m_drain = pa_stream_drain(stream, &PlaybackSession::streamDrained, this);
        }
    }

    // Callbacks only record; the first reason wins, and handleEvents() acts on it after dispatch
    // returns.
    void raiseFailure(const QString &reason)
    {
        if (!m_failure)
            m_failure = reason;
    }

    // Acts on what the callbacks found; true when something ended.
    bool handleEvents()
    {
        // A lost context with nothing playing is dropped without any report.
        if (m_contextLost) {
            m_contextLost = false;
            dropStream();
            dropContext();
        }
        if (m_failure) {
            const QString reason = *std::exchange(m_failure, std::nullopt);
            dropStream();
            // A context that is still ready is kept, so the next Play can reuse it.
            if (m_context && pa_context_get_state(m_context) != PA_CONTEXT_READY)
                dropContext();
            m_deadline.reset();
            {
                std::lock_guard lock(m_mutex);
                m_wantPlaying = false;
            }
            m_report(true, reason);
            return true;
        }
        if (m_endReached) {
            // The end lies where the written frames run out. For example, base 30 s plus 441000
            // frames at 44100 Hz gives 40 s.
            const double end = m_base + double(m_written) / m_source.rate();
            dropStream();
            m_ended = true;
            m_heard = end;
            {
                std::lock_guard lock(m_mutex);
                m_wantPlaying = false;
                if (!m_seekTo)
                    m_position = end;
            }
            m_report(false, {});
            return true;
        }
        return false;
    }

    void publishPosition()
    {
        // The played time is capped at what was queued, so the position never runs ahead of the
        // written audio. For example, base 10 s, 4800 frames at 48 kHz and 0.12 s played give 10.1
        // s.
        pa_usec_t played = 0;
        if (!m_streamReady || pa_stream_get_time(m_stream, &played) < 0)
            return;
        const double queued = double(m_written) / m_source.rate();
        m_heard = m_base + std::min(double(played) / 1e6, queued);
        std::lock_guard lock(m_mutex);
        if (!m_seekTo)
            m_position = m_heard;
    }

    // The stream goes; the next one starts where this one was heard.
    void dropStream()
    {
        if (!m_stream)
            return;
        // A drain still pending is cancelled first, so it cannot mark the end of a stream that is
        // already gone.
        if (m_drain) {
            pa_operation_cancel(m_drain);
            pa_operation_unref(m_drain);
            m_drain = nullptr;
        }
        // The callbacks are detached before disconnecting, so no late callback touches this
        // session's state.
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        if (pa_stream_get_state(m_stream) == PA_STREAM_READY || pa_stream_get_state(m_stream) == PA_STREAM_CREATING)
            pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
        m_streamReady = false;
        m_draining = false;
        m_endReached = false;
        // The next stream resumes where this one was last heard.
        m_resumeAt = m_heard;
        // A connection that is still starting keeps its own deadline.
        if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY)
            m_deadline.reset();
    }

    void dropContext()
    {
        dropStream();
        if (!m_context)
            return;
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
        m_deadline.reset();
    }

    PulseAudioPlayer::Options m_options;
    PlaybackSource &m_source;
    std::mutex &m_mutex;
    bool &m_wantPlaying;
    std::optional<double> &m_seekTo;
    double &m_position;
    Report m_report;

    pa_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    pa_operation *m_drain = nullptr;
    bool m_contextWasReady = false;
    bool m_contextLost = false;
    bool m_streamReady = false;
    bool m_corked = false;
    bool m_draining = false;
    bool m_endReached = false;
    bool m_ended = false;
    std::optional<QString> m_failure;
    // The time by which the connection or stream must be ready; it is unset while nothing is
    // waiting.
    std::optional<Clock::time_point> m_deadline;

    size_t m_frameBytes = 0;
    std::vector<float> m_buffer;
    // Seconds into the file where the stream started, frames written to it,
    // the position last heard, and where the next stream starts.
    double m_base = 0;
    int64_t m_written = 0;
    double m_heard = 0;
    std::optional<double> m_resumeAt;
};

} // namespace

PulseAudioPlayer::PulseAudioPlayer() : PulseAudioPlayer(Options{}) {}

PulseAudioPlayer::PulseAudioPlayer(Options options) : m_options(std::move(options)) {}

PulseAudioPlayer::~PulseAudioPlayer()
{
    shutDown();
}

std::optional<QString> PulseAudioPlayer::open(const QString &path)
{
    // Any previous file's thread and state go first, so this player never has two sessions at
    // once.
    shutDown();
    m_playing = false;
    m_duration = 0;
    // Only ever read, and only a regular file: the path may come from the
    // history index, and a named pipe would hold the window until a writer came.
    QFile probe;
    QString why;
    if (!openRegularFile(probe, path, &why))
        return why;
    auto shared = std::make_shared<Shared>(this);
    shared->options = m_options;
    shared->source = std::make_unique<PlaybackSource>();
    // A decode under way checks quit, so shutDown() can interrupt it.
    shared->source->setCancel(&shared->quit);
    if (const ConversionResult r = shared->source->open(path); !r.ok())
        return reasonOf(r);
    m_duration = shared->source->duration();
    // m_shared is set only on success, so play() after a failed open does nothing.
    m_shared = std::move(shared);
    return std::nullopt;
}

void PulseAudioPlayer::play()
{
    // The thread is started lazily, on the first play() after a successful open.
    if (!m_shared || m_playing)
        return;
    m_playing = true;
    startThread();
    command([](Shared &shared) { shared.wantPlaying = true; });
}

void PulseAudioPlayer::pause()
{
    m_playing = false;
    command([](Shared &shared) { shared.wantPlaying = false; });
}

void PulseAudioPlayer::stop()
{
    m_playing = false;
    command([](Shared &shared) {
        shared.wantPlaying = false;
        // Stop rewinds through a pending seek, so the next play() starts at 0.
        shared.seekTo = 0;
        shared.position = 0;
    });
}

double PulseAudioPlayer::currentTime() const
{
    if (!m_shared)
        return 0;
    std::lock_guard lock(m_shared->mutex);
    return m_shared->position;
}

void PulseAudioPlayer::setCurrentTime(double seconds)
{
    // Clamped to the file when its length is known. With 120 s, a request of 150 becomes 120 and
    // -3 becomes 0; with an unknown length only the lower bound applies.
    seconds = std::max(0.0, m_duration > 0 ? std::min(seconds, m_duration) : seconds);
    command([seconds](Shared &shared) {
        shared.seekTo = seconds;
        // The position is set at once, so currentTime() reads the target before the thread gets
        // there.
        shared.position = seconds;
    });
}

void PulseAudioPlayer::command(const std::function<void(Shared &)> &change)
{
    if (!m_shared)
        return;
    {
        // The change is made under the lock and the thread is woken afterwards, so a poll waiting
        // for sound wakes and reads the new request.
        std::lock_guard lock(m_shared->mutex);
        change(*m_shared);
    }
    m_shared->thread.wakeUp();
}

void PulseAudioPlayer::startThread()
{
    std::shared_ptr<Shared> shared = m_shared;
    if (shared->thread.isStarted())
        return;
    // The lambda holds its own shared pointer, so Shared outlives the player for as long as the
    // thread runs.
    shared->thread.start([shared](pa_mainloop *loop) {
        const auto report = [shared](bool failed, const QString &reason) {
            // Results are posted to the owner's side rather than handled on the playback thread.
            shared->owner.post([failed, reason](PulseAudioPlayer *owner) { owner->handleEnd(failed, reason); });
        };
        if (!loop) {
            report(true, QStringLiteral("the sound library could not be set up"));
            return;
        }
        PlaybackSession session(shared->options, *shared->source, shared->mutex, shared->wantPlaying, shared->seekTo,
                                shared->position, report);
        session.run(loop, shared->quit);
    });
}

void PulseAudioPlayer::shutDown()
{
    if (!m_shared)
        return;
    // Moving the block out leaves m_shared empty, so commands made after this are ignored.
    const std::shared_ptr<Shared> shared = std::move(m_shared);
    shared->quit = true;
    shared->thread.wakeUp();
    // The owner link is let go before the thread is finished, which matches Shared's rule that
    // results are posted only while the link is held.
    shared->owner.release();
    shared->thread.finish();
}

void PulseAudioPlayer::handleEnd(bool failed, const QString &reason)
{
    // Cleared here so that a later play() is not blocked by the m_playing guard.
    m_playing = false;
    if (failed)
        emit this->failed(reason);
    else
        emit finished();
}

} // namespace velnote
