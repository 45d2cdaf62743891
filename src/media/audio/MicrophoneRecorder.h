#pragma once

#include "media/audio/AudioRecorder.h"
#include "media/audio/PulseCapture.h"
#include "media/audio/RecordingClock.h"
#include "media/audio/WavWriter.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace velnote
{

// Records a microphone into a 16 kHz mono 16-bit WAV file through a
// PulseCapture. Used from the thread that made it (the GUI's); the samples
// are written on the capture's thread. Nothing here waits on the sound
// server: start() reports through started() or startFailed().
class MicrophoneRecorder : public AudioRecorder
{
    Q_OBJECT
public:
    static constexpr int sampleRate = 16000;

    struct Options {
        QString server; // the library's default when empty
        QString device; // the default source when empty
        int startTimeoutMilliseconds = 2000;
    };

    explicit MicrophoneRecorder(QObject *parent = nullptr);
    explicit MicrophoneRecorder(Options options, QObject *parent = nullptr);
    ~MicrophoneRecorder() override;

    void start(const QString &path) override;
    // What sounds from the pause until the resume is not kept, placed by the
    // sound server's timing as a stop's moment is: what sounded before the
    // pause is kept, even when a microphone that hands its audio over in
    // blocks delivers it later. Resuming continues the same file.
    void pause() override;
    void resume() override;
    // The header of a completed file describes exactly the samples in it.
    // Ends a stopWhenDelivered() under way at once, without stopped().
    std::optional<QString> stop() override;
    // What sounded before the call is kept, placed by the sound server's
    // timing; what sounded after it is not. A paused take keeps what sounded
    // before its pause.
    void stopWhenDelivered() override;

    bool isStarting() const { return m_state == State::starting; }
    bool isRecording() const { return m_state == State::recording; }
    bool isFinishing() const { return m_state == State::finishing; }
    bool isPaused() const { return m_paused; }
    // Average power of the last chunk read, in dB relative to full scale.
    float averagePower() const { return m_paused ? -160.0f : m_averagePower.load(); }
    // The meter level 0…1 derived from the average power.
    float level() const override;

private:
    enum class State { idle, starting, recording, finishing, ended };

    void handleChunk(const char *data, qsizetype bytes, const CaptureTiming &timing);
    // Ends a stopWhenDelivered() once what sounded before it has arrived or
    // no longer may.
    void checkDelivered();
    // Where on the take's line its kept audio ends: at the stop, or where a
    // pause under way at the stop began.
    qint64 keptEnd() const;
    void handleCaptureFailure(const QString &reason);
    void handleWriteFailure();
    std::optional<QString> finish();

    Options m_options;
    State m_state = State::idle;
    QString m_path;
    std::unique_ptr<PulseCapture> m_capture;
    WavWriter m_writer;
    bool m_paused = false;
    std::atomic_bool m_writeFailed{false};
    std::atomic<float> m_averagePower{-160.0f};
    // Capture thread: where, by the monotonic clock, the next chunk's first
    // frame sounded when it follows the last one.
    qint64 m_nextSoundedNs = 0;
    // The take's line, from its start to its stop, pauses left out: what
    // sounded off it is not kept. Started before the capture thread runs.
    RecordingClock m_clock;
    std::vector<ClockSpan> m_pauses; // capture thread: the clock's, read anew for each chunk
    // Where on the line the audio that arrived ends.
    std::atomic<qint64> m_reachedFrames{0};
    CaptureDelivery m_delivery;
    QTimer m_finishing;
    QElapsedTimer m_finishingFor;
};

} // namespace velnote
