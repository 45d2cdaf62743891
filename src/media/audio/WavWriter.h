#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

namespace velnote
{

// Whether a 16-bit integer PCM WAV header can describe this format: its
// bytes per second take 32 bits, its bytes per frame 16.
bool fitsWavHeader(qint64 sampleRate, qint64 channels);

// The 44-byte header of a 16-bit integer PCM WAV file holding dataBytes of
// samples, for a format that fits one.
QByteArray wavHeader(int sampleRate, int channels, quint32 dataBytes);

// Seconds of sound in the 16-bit integer PCM WAV file at `path`: the samples
// its header describes that the file holds. None when it is not such a file.
std::optional<double> wavSeconds(const QString &path);

// Writes 16-bit PCM samples into a WAV file whose header stays valid: the
// lengths are rewritten (and the file synced) every few seconds of audio, so
// a crash or a power cut leaves a readable file, and on close. Every write
// is checked; after a failure nothing more is written and close() leaves the
// samples written so far behind a header that describes exactly them.
// Not thread-safe: one thread at a time.
class WavWriter
{
public:
    WavWriter(int sampleRate, int channels, double headerIntervalSeconds = 2.0);
    ~WavWriter();
    WavWriter(const WavWriter &) = delete;
    WavWriter &operator=(const WavWriter &) = delete;

    // Creates (or truncates) the file and writes the header; the reason on failure.
    std::optional<QString> open(const QString &path);
    // False once a write has failed; errorString() says why.
    bool write(const char *data, qsizetype bytes);
    // Final lengths, sync and close. False when the file could not be
    // completed; errorString() says why. Harmless when not open.
    bool close();

    bool isOpen() const { return m_file.isOpen(); }
    // The last close() left a header that describes the samples in the
    // file, even when an earlier write had failed.
    bool isComplete() const { return m_isComplete; }
    bool hasFailed() const { return m_failed; }
    QString errorString() const { return m_error; }
    qint64 dataBytes() const { return m_dataBytes; }

private:
    bool fail(const QString &why);
    bool updateHeader();

    QFile m_file;
    const int m_sampleRate;
    const int m_channels;
    const qint64 m_headerIntervalBytes;
    qint64 m_dataBytes = 0;
    qint64 m_bytesSinceHeader = 0;
    bool m_failed = false;
    bool m_isComplete = false;
    QString m_error;
};

} // namespace velnote
