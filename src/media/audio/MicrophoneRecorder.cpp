#include "media/audio/MicrophoneRecorder.h"

#include <QFile>
#include <QMetaObject>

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
    m_clock.start();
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
    // The chunk on the take's line, and what of the line is kept: from the
    // start (a source that hands its audio over in blocks has held some of
    // the first one since before it) to the stop, pauses left out. Audio
    // that arrives before the stop sounded before it: all of it may stay.
    const bool stopped = m_clock.isStopped();
    const qint64 lineEnd = m_clock.runningFrames(sampleRate, m_pauses);
    const qint64 at = m_clock.position(std::chrono::nanoseconds(from), sampleRate);
    const qint64 end = std::min(at + frames, stopped ? lineEnd : at + frames);
    const auto keep = [&](qint64 lineFrom, qint64 lineTo) {
        if (lineTo <= lineFrom)
            return;
        const auto *samples = reinterpret_cast<const qint16 *>(data) + (lineFrom - at);
        m_averagePower = averagePowerOf(samples, lineTo - lineFrom);
        if (!m_writer.write(reinterpret_cast<const char *>(samples), (lineTo - lineFrom) * qsizetype(sizeof(qint16))) &&
            !m_writeFailed.exchange(true))
            QMetaObject::invokeMethod(this, &MicrophoneRecorder::handleWriteFailure, Qt::QueuedConnection);
    };
    qint64 line = std::max<qint64>(at, 0);
    for (const ClockSpan &pause : m_pauses) {
        if (pause.from >= end)
            break;
        keep(line, pause.from);
        line = std::max(line, pause.to);
    }
    keep(line, end);
    m_reachedFrames = at + frames;
    if (stopped)
        QMetaObject::invokeMethod(this, &MicrophoneRecorder::checkDelivered, Qt::QueuedConnection);
}

void MicrophoneRecorder::pause()
{
    m_paused = true;
    m_clock.setPaused(true);
}

void MicrophoneRecorder::resume()
{
    m_paused = false;
    m_clock.setPaused(false);
}

void MicrophoneRecorder::stopWhenDelivered()
{
    if (m_state != State::recording) {
        emit stopped(stop());
        return;
    }
    m_clock.stop();
    m_state = State::finishing;
    m_finishingFor.start();
    m_finishing.start();
    checkDelivered();
}

void MicrophoneRecorder::checkDelivered()
{
    if (m_state != State::finishing)
        return;
    if (m_reachedFrames.load() < keptEnd() && m_delivery.mayStillArrive(m_finishingFor.elapsed()))
        return;
    emit stopped(finish());
}

qint64 MicrophoneRecorder::keptEnd() const
{
    std::vector<ClockSpan> pauses;
    const qint64 end = m_clock.runningFrames(sampleRate, pauses);
    return !pauses.empty() && pauses.back().to > end ? std::min(end, pauses.back().from) : end;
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
