/*
 * Records from a PulseAudio source on a detached thread, hands each chunk to a handler on that
 * thread, and reports readiness and failures back on the GUI thread. start launches the thread,
 * which opens a blocking pa_simple stream and reads fixed-size fragments; results are posted to
 * qApp's event loop and run only if the object still exists. A Shared block held by both sides
 * lets stop end handler calls without joining the thread. A single-shot timer turns a server that
 * never answers into a notAnswering failure, and report and stop mark the capture over, so at most
 * one failure is emitted.
 */
#include "platform/MeetingCapture.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace velnote
{

// Maps a failure to a message: monitor picks the wording for capturing output rather than a
// microphone, and other falls through to the server's own detail text.
QString meetingCaptureFailureText(MeetingCaptureFailure failure, bool monitor, const QString &detail)
{
    switch (failure) {
    case MeetingCaptureFailure::serverNotRunning:
        return QStringLiteral("Cannot connect to the sound server (PulseAudio or PipeWire). Check that it is running.");
    case MeetingCaptureFailure::accessDenied:
        return QStringLiteral("The sound server denied access to its audio. Allow this user to record in the "
                              "PulseAudio or PipeWire settings, then try again.");
    case MeetingCaptureFailure::notAnswering:
        return QStringLiteral("The sound server did not answer.");
    case MeetingCaptureFailure::noSource:
        return monitor ? QStringLiteral("No sound output found to capture audio from.")
                       : QStringLiteral("No microphone found to record from.");
    case MeetingCaptureFailure::sourceLost:
        return monitor ? QStringLiteral("The sound output being recorded went away.")
                       : QStringLiteral("The microphone went away.");
    case MeetingCaptureFailure::lost:
        return QStringLiteral("The connection to the sound server was lost.");
    case MeetingCaptureFailure::other:
        break;
    }
    return detail;
}

// What the capture thread shares with the object; the thread may outlive
// the object (a server that never answers), so it holds this, not the object.
struct MeetingCapture::Shared {
    std::mutex mutex;
    bool running = true; // under the mutex: the handler runs only while set
    // Read without the lock so the loop sees it at once; the handler call relies on running, not
    // on this.
    std::atomic_bool stopping{false};
    ChunkHandler handler;
};

MeetingCapture::MeetingCapture(Options options, ChunkHandler handler, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_shared(std::make_shared<Shared>())
{
    m_shared->handler = std::move(handler);
}

MeetingCapture::~MeetingCapture()
{
    stop();
}

void MeetingCapture::start()
{
    if (m_started)
        return;
    m_started = true;
    QPointer<MeetingCapture> self(this);
    // Runs work on qApp's thread, where the object may already be gone; the QPointer check then
    // makes it a no-op.
    const auto post = [self](std::function<void(MeetingCapture &)> work) {
        QMetaObject::invokeMethod(
            qApp, [self, work] {
                if (self)
                    work(*self);
            },
            Qt::QueuedConnection);
    };
    // The thread captures copies of the options and a share of Shared, never this.
    std::thread([shared = m_shared, options = m_options, post] {
        const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, uint32_t(options.sampleRate), uint8_t(options.channels)};
        pa_buffer_attr attr{};
        // -1 leaves the maximum to the server.
        attr.maxlength = uint32_t(-1);
        // Small fragments: a monitor read without them lags by seconds.
        attr.fragsize = uint32_t(options.sampleRate * options.channels * 2 * options.fragmentMilliseconds / 1000);
        const QByteArray device = options.device.toUtf8();
        const QByteArray name = options.streamName.toUtf8();
        int error = 0;
        // Blocks until the server answers, which is why the timer exists; an empty device means
        // the server's default source.
        pa_simple *stream = pa_simple_new(nullptr, "Velnote", PA_STREAM_RECORD,
                                          device.isEmpty() ? nullptr : device.constData(), name.constData(), &sampleFormat,
                                          nullptr, &attr, &error);
        if (!stream) {
            MeetingCaptureFailure kind = MeetingCaptureFailure::other;
            if (error == PA_ERR_CONNECTIONREFUSED || error == PA_ERR_INVALIDSERVER)
                kind = MeetingCaptureFailure::serverNotRunning;
            else if (error == PA_ERR_ACCESS || error == PA_ERR_AUTHKEY)
                kind = MeetingCaptureFailure::accessDenied;
            else if (error == PA_ERR_NOENTITY)
                kind = MeetingCaptureFailure::noSource;
            const QString detail = QString::fromUtf8(pa_strerror(error));
            post([kind, detail](MeetingCapture &capture) { capture.report(kind, detail); });
            return;
        }
        post([](MeetingCapture &capture) {
            if (!capture.m_isOver)
                emit capture.ready();
        });
        QByteArray chunk(qsizetype(attr.fragsize), Qt::Uninitialized);
        while (!shared->stopping) {
            if (pa_simple_read(stream, chunk.data(), size_t(chunk.size()), &error) < 0) {
                // A read that fails once stop has been called is not reported.
                if (!shared->stopping) {
                    const MeetingCaptureFailure kind =
                        error == PA_ERR_KILLED ? MeetingCaptureFailure::sourceLost : MeetingCaptureFailure::lost;
                    const QString detail = QString::fromUtf8(pa_strerror(error));
                    post([kind, detail](MeetingCapture &capture) { capture.report(kind, detail); });
                }
                break;
            }
            // The handler runs under the mutex, so stop, which takes the same mutex, returns only
            // after a call in progress has ended; running is checked inside the lock so no call
            // starts after stop.
            std::lock_guard lock(shared->mutex);
            if (!shared->running)
                break;
            shared->handler(chunk.constData(), chunk.size());
        }
        // The thread frees the stream itself once the loop ends, which may be long after the
        // object is gone.
        pa_simple_free(stream);
    }).detach();

    // Parented to the object, so it dies with it; ready stops it, otherwise it reports
    // notAnswering after startTimeoutMilliseconds.
    auto *timeout = new QTimer(this);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, this, [this] { report(MeetingCaptureFailure::notAnswering, {}); });
    connect(this, &MeetingCapture::ready, timeout, &QTimer::stop);
    timeout->start(m_options.startTimeoutMilliseconds);
}

void MeetingCapture::report(MeetingCaptureFailure failure, const QString &detail)
{
    // Reports only once; a report after stop or after an earlier failure is dropped.
    if (m_isOver)
        return;
    m_isOver = true;
    stop();
    // A device name ending in monitor, or the default monitor alias, counts as capturing output,
    // which changes the wording.
    const bool monitor = m_options.device.endsWith(QLatin1String("monitor"), Qt::CaseInsensitive) ||
                         m_options.device == QLatin1String("@DEFAULT_MONITOR@");
    emit failed(meetingCaptureFailureText(failure, monitor, detail));
}

void MeetingCapture::stop()
{
    // The destructor calls this too; calling it again changes nothing.
    m_isOver = true;
    m_shared->stopping = true;
    // Waits for a handler call in progress, and for nothing else.
    std::lock_guard lock(m_shared->mutex);
    m_shared->running = false;
}

} // namespace velnote
