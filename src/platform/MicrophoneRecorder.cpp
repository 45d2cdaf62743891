/*
 * Records mono 16-bit PCM at sampleRate from the default PulseAudio source into a WAV file,
 * through a blocking pa_simple stream on a worker thread. start() writes a header with zero
 * lengths, launches the thread and waits up to five seconds on a promise that the thread fulfils
 * once the stream opens or fails. readLoop() then reads fixed chunks, updates the meter power and,
 * unless paused, appends each chunk to the file. stop() clears m_running, joins the thread and
 * rewrites the header with the byte count gathered in m_dataBytes; the atomics are the state both
 * threads share.
 */
#include "platform/MicrophoneRecorder.h"

#include <QByteArray>
#include <QFile>
#include <QtEndian>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>

namespace velnote
{

namespace
{

const QString recorderDomain = QStringLiteral("MicrophoneRecorder");
// 50 ms chunks: the meter stays lively and stop waits at most this long.
constexpr size_t chunkBytes = MicrophoneRecorder::sampleRate / 20 * 2;

// qToLittleEndian writes the bytes in RIFF order whatever the host's own byte order is.
void appendLE32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void appendLE16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

// Returns the chunk's RMS level in dBFS, with silence and empty input floored at -160. Example:
// rms 1.0 gives 0 dB and rms 0.1 gives -20 dB.
float averagePowerOf(const qint16 *samples, size_t count)
{
    if (count == 0)
        return -160.0f;
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const double v = samples[i] / 32768.0;
        sum += v * v;
    }
    const double rms = std::sqrt(sum / double(count));
    return rms > 0 ? float(std::max(20.0 * std::log10(rms), -160.0)) : -160.0f;
}

} // namespace

QByteArray wavHeader(int sampleRate, int channels, quint32 dataBytes)
{
    QByteArray out;
    out.reserve(44);
    out.append("RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: the 36 remaining header bytes plus
    // the samples.
    appendLE32(out, 36 + dataBytes);
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    appendLE32(out, 16);
    appendLE16(out, 1); // integer PCM
    appendLE16(out, quint16(channels));
    appendLE32(out, quint32(sampleRate));
    // The byte rate is rate × channels × 2 bytes; for this recorder, 16000 × 1 × 2 = 32000 per
    // second.
    appendLE32(out, quint32(sampleRate * channels * 2));
    appendLE16(out, quint16(channels * 2));
    appendLE16(out, 16);
    out.append("data", 4);
    appendLE32(out, dataBytes);
    return out;
}

MicrophoneRecorder::~MicrophoneRecorder()
{
    stop();
}

// Turns dBFS back into linear amplitude, capped at 1. Example: -20 dB gives 0.1, and the -160
// floor gives 1e-8, which the view treats as no voice.
float MicrophoneRecorder::level() const
{
    return std::min(std::pow(10.0f, averagePower() / 20.0f), 1.0f);
}

std::optional<Error> MicrophoneRecorder::start(const QString &path)
{
    // Stopping first completes any earlier file and joins its thread, so m_thread can be
    // reassigned below; assigning to a joinable std::thread would terminate the program.
    stop();
    m_file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!m_file)
        return Error::failure(recorderDomain, 1, QString::fromLocal8Bit(std::strerror(errno)));
    // A placeholder header with a zero data length; stop() writes the real one once the count is
    // known.
    const QByteArray header = wavHeader(sampleRate, 1, 0);
    std::fwrite(header.constData(), 1, size_t(header.size()), m_file);

    // These are set before the thread exists, so readLoop sees m_running true on its first check
    // and starts from a zero count.
    m_running = true;
    m_paused = false;
    m_dataBytes = 0;
    m_averagePower = -160.0f;
    // The promise is shared with the thread so it outlives this call even if start() stops waiting
    // and returns before the thread answers.
    auto connected = std::make_shared<std::promise<std::optional<QString>>>();
    std::future<std::optional<QString>> answer = connected->get_future();
    m_thread = std::thread([this, connected] {
        pa_sample_spec format{};
        format.format = PA_SAMPLE_S16LE;
        format.rate = sampleRate;
        format.channels = 1;
        pa_buffer_attr attr{};
        // uint32_t(-1) leaves the buffer's maximum length to the server.
        attr.maxlength = uint32_t(-1);
        attr.fragsize = uint32_t(chunkBytes); // without it capture lags by seconds
        int error = 0;
        pa_simple *stream =
            pa_simple_new(nullptr, "Velnote", PA_STREAM_RECORD, nullptr, "Microphone", &format, nullptr, &attr, &error);
        if (!stream) {
            connected->set_value(QString::fromUtf8(pa_strerror(error)));
            return;
        }
        // Success is signalled before the loop, which blocks until stop() clears m_running.
        connected->set_value(std::nullopt);
        readLoop(stream);
        pa_simple_free(stream);
    });
    std::optional<QString> failure;
    // A time-out counts as a failure even though the thread may still be blocked inside
    // pa_simple_new.
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        failure = QStringLiteral("The sound server did not answer.");
    else
        failure = answer.get();
    if (failure) {
        m_running = false;
        m_thread.join(); // a late connection sees m_running false and returns at once
        std::fclose(m_file);
        m_file = nullptr;
        // The placeholder file is removed, so a failed start leaves nothing behind.
        QFile::remove(path);
        return Error::failure(recorderDomain, 2, *failure);
    }
    return std::nullopt;
}

// Runs on the reading thread and is the only writer of m_file while m_running holds; stop()
// touches the file only after the join. The loop ends when m_running is cleared (seen after each
// blocking read), on a read error, or on a short write; in the last two cases the thread ends on
// its own and stop() later completes the header with what was written.
void MicrophoneRecorder::readLoop(void *handle)
{
    auto *stream = static_cast<pa_simple *>(handle);
    QByteArray chunk(qsizetype(chunkBytes), Qt::Uninitialized);
    while (m_running) {
        int error = 0;
        if (pa_simple_read(stream, chunk.data(), chunkBytes, &error) < 0)
            break;
        // Paused audio is still read so the server's buffer keeps draining; the chunk is dropped
        // and the meter shows silence.
        if (m_paused) {
            m_averagePower = -160.0f;
            continue;
        }
        // chunkBytes / 2 is the 800 samples of one 50 ms chunk.
        m_averagePower = averagePowerOf(reinterpret_cast<const qint16 *>(chunk.constData()), chunkBytes / 2);
        if (std::fwrite(chunk.constData(), 1, chunkBytes, m_file) != chunkBytes)
            break;
        // The count grows only after a full write, so the header never claims bytes that are not
        // on disk.
        m_dataBytes += qint64(chunkBytes);
    }
}

// Only the flags change here; the reading thread sees them on its next chunk.
void MicrophoneRecorder::pause()
{
    m_paused = true;
    m_averagePower = -160.0f;
}

void MicrophoneRecorder::resume()
{
    m_paused = false;
}

// With no thread this returns at once, which makes the destructor and repeated calls harmless.
void MicrophoneRecorder::stop()
{
    if (!m_thread.joinable())
        return;
    m_running = false;
    m_thread.join(); // bounded by one 50 ms chunk
    if (m_file) {
        // Example: 10 s of recording is 200 chunks, so 320000 data bytes and a RIFF size of
        // 320036.
        const QByteArray header = wavHeader(sampleRate, 1, quint32(m_dataBytes.load()));
        std::fseek(m_file, 0, SEEK_SET);
        std::fwrite(header.constData(), 1, size_t(header.size()), m_file);
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_paused = false;
    m_averagePower = -160.0f;
}

} // namespace velnote
