#pragma once

#include "core/Error.h"

#include <QString>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

namespace velnote
{

// Records the default PulseAudio source into a 16 kHz mono 16-bit WAV file.
// Reading happens on a thread of its own; the header gets its lengths at stop.
// Everything but the reading thread is used from one thread (the GUI's).
class MicrophoneRecorder
{
public:
    static constexpr int sampleRate = 16000;

    MicrophoneRecorder() = default;
    ~MicrophoneRecorder();
    MicrophoneRecorder(const MicrophoneRecorder &) = delete;
    MicrophoneRecorder &operator=(const MicrophoneRecorder &) = delete;

    // Opens the file and connects to the sound server; waits at most a few
    // seconds for the connection. No file is left behind on failure.
    std::optional<Error> start(const QString &path);
    // While paused the audio is read and dropped, so resuming continues the
    // same file with what comes after.
    void pause();
    void resume();
    // Ends the reading and completes the file. Harmless when not recording.
    void stop();

    bool isRecording() const { return m_thread.joinable(); }
    bool isPaused() const { return m_paused.load(); }
    // Average power of the last chunk read, in dB relative to full scale.
    float averagePower() const { return m_averagePower.load(); }
    // The meter level 0…1 derived from the average power.
    float level() const;

private:
    void readLoop(void *stream);

    std::thread m_thread;
    std::FILE *m_file = nullptr;
    std::atomic_bool m_running{false};
    std::atomic_bool m_paused{false};
    std::atomic<float> m_averagePower{-160.0f};
    std::atomic<qint64> m_dataBytes{0};
};

// The 44-byte header of a 16-bit PCM WAV file holding dataBytes of samples.
QByteArray wavHeader(int sampleRate, int channels, quint32 dataBytes);

} // namespace velnote
