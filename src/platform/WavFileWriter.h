#pragma once

#include "core/Error.h"

#include <QString>

#include <memory>
#include <optional>

namespace velnote
{

// Writes 16-bit PCM into a WAV file as it comes. Every write is checked (a
// full disk is an error, not a short file); finish() puts the lengths into
// the header and flushes the file to disk. One thread at a time.
class WavFileWriter
{
public:
    static Expected<std::unique_ptr<WavFileWriter>> create(const QString &path, int sampleRate, int channels);
    ~WavFileWriter();
    WavFileWriter(const WavFileWriter &) = delete;
    WavFileWriter &operator=(const WavFileWriter &) = delete;

    std::optional<Error> write(const qint16 *interleaved, qint64 frames);
    // Lengths into the header, then flushed and closed; idempotent.
    std::optional<Error> finish();

    qint64 framesWritten() const { return m_frames; }
    int sampleRate() const { return m_sampleRate; }
    int channels() const { return m_channels; }

private:
    WavFileWriter(int fd, int sampleRate, int channels);

    int m_fd = -1;
    int m_sampleRate = 0;
    int m_channels = 0;
    qint64 m_frames = 0;
    std::optional<Error> m_finished;
    bool m_isFinished = false;
};

} // namespace velnote
