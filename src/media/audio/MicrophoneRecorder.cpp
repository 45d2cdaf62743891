#include "media/audio/MicrophoneRecorder.h"

#include <QFile>
#include <QMetaObject>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>

namespace velnote
{

namespace
{

float averagePowerOf(const qint16 *samples, qsizetype count)
{
    if (count <= 0)
        return -160.0f;
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const double v = samples[i] / 32768.0;
        sum += v * v;
    }
    const double rms = std::sqrt(sum / double(count));
    return rms > 0 ? float(std::max(20.0 * std::log10(rms), -160.0)) : -160.0f;
}

} // namespace

MicrophoneRecorder::MicrophoneRecorder(QObject *parent) : MicrophoneRecorder(Options{}, parent) {}

MicrophoneRecorder::MicrophoneRecorder(Options options, QObject *parent)
    : AudioRecorder(parent), m_options(std::move(options)), m_writer(sampleRate, 1)
{
    m_finishing.setInterval(20);
    connect(&m_finishing, &QTimer::timeout, this, &MicrophoneRecorder::checkDelivered);
}

MicrophoneRecorder::~MicrophoneRecorder()
{
    stop();
}

float MicrophoneRecorder::level() const
{
    return std::min(std::pow(10.0f, averagePower() / 20.0f), 1.0f);
}

void MicrophoneRecorder::start(const QString &path)
{
    if (m_state != State::idle)
        return;
    m_state = State::starting;
    m_path = path;
    if (const std::optional<QString> failure = m_writer.open(path)) {
        // Created but not written (a full disk): nothing of it stays.
        QFile::remove(path);
        m_state = State::ended;
        QMetaObject::invokeMethod(
            this, [this, why = *failure] { emit startFailed(why); }, Qt::QueuedConnection);
        return;
    }
    PulseCapture::Options capture;
    capture.server = m_options.server;
    capture.device = m_options.device;
    capture.sampleRate = sampleRate;
    capture.channels = 1;
    capture.startTimeoutMilliseconds = m_options.startTimeoutMilliseconds;
    capture.streamName = QStringLiteral("Microphone");
    // When each chunk sounded tells what of it came before the start or a stop.
    capture.timed = true;
    m_keepFromNs = steadyNowNs();
    m_capture = std::make_unique<PulseCapture>(
        capture, [this](const char *data, qsizetype bytes, const CaptureTiming &timing) {
            handleChunk(data, bytes, timing);
        });
    connect(m_capture.get(), &PulseCapture::ready, this, [this] {
        m_state = State::recording;
        emit started();
    });
    connect(m_capture.get(), &PulseCapture::failed, this, &MicrophoneRecorder::handleCaptureFailure);
    m_capture->start();
}

// On the capture thread.
void MicrophoneRecorder::handleChunk(const char *data, qsizetype bytes, const CaptureTiming &timing)
{
    const qint64 frames = bytes / qsizetype(sizeof(qint16));
    // Each chunk follows the one before it; where the stream broke off (its
    // start, a move, audio the server dropped) the server's timing places it.
    if (!timing.continues)
        m_nextSoundedNs = timing.sounded.count();
    const qint64 from = m_nextSoundedNs;
    m_nextSoundedNs = from + frames * 1000000000LL / sampleRate;
    m_delivery.note(timing, true, steadyNowNs() - from);
    // Frames of the chunk that sounded before `at`.
    const auto framesBefore = [&](qint64 at) {
        return std::clamp<qint64>((at - from) * sampleRate / 1000000000LL, 0, frames);
    };
    // The same, with no moment yet (an end not come) as all of them.
    const auto framesUntil = [&](qint64 at) {
        return at == std::numeric_limits<qint64>::max() ? frames : framesBefore(at);
    };
    // A source that hands its audio over in blocks has held some of the
    // first one since before the start: that is not the take's.
    const qint64 first = framesBefore(m_keepFromNs);
    const qint64 end = framesUntil(m_keepUntilNs.load());
    // The frames kept: [first, end) less what sounded while paused.
    QVarLengthArray<std::pair<qint64, qint64>, 4> kept;
    if (end > first) {
        kept.append({first, end});
        const QMutexLocker lock(&m_pausesLock);
        for (const Pause &pause : std::as_const(m_pauses)) {
            const qint64 pauseFrom = framesBefore(pause.fromNs);
            const qint64 pauseUntil = framesUntil(pause.untilNs);
            if (pauseUntil <= pauseFrom)
                continue;
            QVarLengthArray<std::pair<qint64, qint64>, 4> left;
            for (const auto &[keptFrom, keptTo] : std::as_const(kept)) {
                if (keptFrom < std::min(keptTo, pauseFrom))
                    left.append({keptFrom, std::min(keptTo, pauseFrom)});
                if (std::max(keptFrom, pauseUntil) < keptTo)
                    left.append({std::max(keptFrom, pauseUntil), keptTo});
            }
            kept = left;
        }
    }
    for (const auto &[keptFrom, keptTo] : std::as_const(kept)) {
        const auto *samples = reinterpret_cast<const qint16 *>(data) + keptFrom;
        m_averagePower = averagePowerOf(samples, keptTo - keptFrom);
        if (!m_writer.write(reinterpret_cast<const char *>(samples), (keptTo - keptFrom) * qsizetype(sizeof(qint16))) &&
            !m_writeFailed.exchange(true))
            QMetaObject::invokeMethod(this, &MicrophoneRecorder::handleWriteFailure, Qt::QueuedConnection);
    }
    m_reachedNs = m_nextSoundedNs;
    // The stop's moment has arrived: the take may end now.
    if (end < frames)
        QMetaObject::invokeMethod(this, &MicrophoneRecorder::checkDelivered, Qt::QueuedConnection);
}

void MicrophoneRecorder::pause()
{
    if (m_paused)
        return;
    m_paused = true;
    const QMutexLocker lock(&m_pausesLock);
    m_pauses.append({steadyNowNs(), std::numeric_limits<qint64>::max()});
}

void MicrophoneRecorder::resume()
{
    if (!m_paused)
        return;
    m_paused = false;
    const QMutexLocker lock(&m_pausesLock);
    m_pauses.last().untilNs = steadyNowNs();
}

void MicrophoneRecorder::stopWhenDelivered()
{
    if (m_state != State::recording) {
        emit stopped(stop());
        return;
    }
    {
        // Paused, the take ends where its pause began.
        const QMutexLocker lock(&m_pausesLock);
        m_keepUntilNs = m_paused ? m_pauses.last().fromNs : steadyNowNs();
    }
    m_state = State::finishing;
    m_finishingFor.start();
    m_finishing.start();
    checkDelivered();
}

void MicrophoneRecorder::checkDelivered()
{
    if (m_state != State::finishing)
        return;
    if (m_reachedNs.load() < m_keepUntilNs.load() && m_delivery.mayStillArrive(m_finishingFor.elapsed()))
        return;
    emit stopped(finish());
}

std::optional<QString> MicrophoneRecorder::finish()
{
    m_finishing.stop();
    // Stopping the capture first: no chunk is written after it returns.
    if (m_capture)
        m_capture->stop();
    m_state = State::ended;
    m_paused = false;
    m_averagePower = -160.0f;
    if (!m_writer.close())
        return m_writer.errorString();
    return std::nullopt;
}

std::optional<QString> MicrophoneRecorder::stop()
{
    switch (m_state) {
    case State::idle:
    case State::ended:
        return std::nullopt;
    case State::starting:
        finish();
        QFile::remove(m_path);
        return std::nullopt;
    case State::recording:
    case State::finishing:
        break;
    }
    return finish();
}

void MicrophoneRecorder::handleCaptureFailure(const QString &reason)
{
    if (m_state == State::starting) {
        finish();
        QFile::remove(m_path);
        emit startFailed(reason);
    } else if (m_state == State::recording) {
        finish();
        emit interrupted(reason);
    } else if (m_state == State::finishing) {
        // Stopped already: the take holds what arrived.
        emit stopped(finish());
    }
}

void MicrophoneRecorder::handleWriteFailure()
{
    if (m_state == State::finishing) {
        const std::optional<QString> failure = finish();
        emit stopped(failure ? failure : std::optional<QString>(m_writer.errorString()));
        return;
    }
    if (m_state != State::recording && m_state != State::starting)
        return;
    const bool wasStarting = m_state == State::starting;
    finish(); // keeps the samples that reached the file
    const QString reason = recordingWriteFailureText(m_writer.errorString());
    if (wasStarting) {
        QFile::remove(m_path);
        emit startFailed(reason);
    } else {
        emit interrupted(reason);
    }
}

} // namespace velnote
