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
    m_capture = std::make_unique<PulseCapture>(capture,
                                               [this](const char *data, qsizetype bytes) { handleChunk(data, bytes); });
    connect(m_capture.get(), &PulseCapture::ready, this, [this] {
        m_state = State::recording;
        emit started();
    });
    connect(m_capture.get(), &PulseCapture::failed, this, &MicrophoneRecorder::handleCaptureFailure);
    m_capture->start();
}

// On the capture thread.
void MicrophoneRecorder::handleChunk(const char *data, qsizetype bytes)
{
    m_averagePower = averagePowerOf(reinterpret_cast<const qint16 *>(data), bytes / 2);
    if (!m_writer.write(data, bytes) && !m_writeFailed.exchange(true))
        QMetaObject::invokeMethod(this, &MicrophoneRecorder::handleWriteFailure, Qt::QueuedConnection);
}

void MicrophoneRecorder::pause()
{
    m_paused = true;
    if (m_capture)
        m_capture->setPaused(true);
}

void MicrophoneRecorder::resume()
{
    m_paused = false;
    if (m_capture)
        m_capture->setPaused(false);
}

std::optional<QString> MicrophoneRecorder::finish()
{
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
    }
}

void MicrophoneRecorder::handleWriteFailure()
{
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
