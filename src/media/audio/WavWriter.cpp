/*
 * Builds and reads 16-bit PCM WAV files that use the 44-byte canonical header. WavWriter writes a
 * header with a zero length, then appends samples, counting only the bytes that actually reached
 * the file. Each time m_headerIntervalBytes have gathered, it rewrites the header with a
 * frame-aligned length, seeks back to the end and syncs the data to disk. close trims a partial
 * last frame and rewrites the header once more, and keeps the reason for the first failure.
 */
#include "media/audio/WavWriter.h"

#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace velnote
{

namespace
{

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

// WAV lengths are 32-bit: a take stops growing its header at 4 GiB.
constexpr qint64 maxDataBytes = 0xFFFFFFFFLL - 36;

} // namespace

std::optional<double> wavSeconds(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray header = file.read(44);
    // Accepts only the canonical layout: the fmt chunk right after WAVE, format 1, 16 bits per
    // sample, and the data chunk at offset 36.
    if (header.size() != 44 || !header.startsWith("RIFF") || header.mid(8, 8) != "WAVEfmt " ||
        header.mid(36, 4) != "data" || qFromLittleEndian<quint16>(header.constData() + 20) != 1 ||
        qFromLittleEndian<quint16>(header.constData() + 34) != 16)
        return std::nullopt;
    const qint64 channels = qFromLittleEndian<quint16>(header.constData() + 22);
    const qint64 rate = qFromLittleEndian<quint32>(header.constData() + 24);
    if (channels == 0 || rate == 0)
        return std::nullopt;
    // The declared length is capped by what the file holds past the header, so a truncated file
    // counts only the bytes that remain.
    const qint64 data =
        std::min<qint64>(qFromLittleEndian<quint32>(header.constData() + 40), file.size() - header.size());
    // Only whole frames count: 176400 bytes of stereo at 44100 Hz is 44100 frames, one second.
    return double(data / (channels * 2)) / double(rate);
}

bool fitsWavHeader(qint64 sampleRate, qint64 channels)
{
    // Checked in 64 bits because wavHeader narrows the block align to 16 bits and the byte rate to
    // 32 bits.
    return sampleRate > 0 && channels > 0 && channels * 2 <= 0xFFFF && sampleRate * channels * 2 <= 0xFFFFFFFFLL;
}

QByteArray wavHeader(int sampleRate, int channels, quint32 dataBytes)
{
    QByteArray out;
    out.reserve(44);
    out.append("RIFF", 4);
    // The RIFF size covers everything after this field: the 36 remaining header bytes plus the
    // data.
    appendLE32(out, 36 + dataBytes);
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    appendLE32(out, 16);
    appendLE16(out, 1); // integer PCM
    appendLE16(out, quint16(channels));
    appendLE32(out, quint32(sampleRate));
    appendLE32(out, quint32(qint64(sampleRate) * channels * 2));
    appendLE16(out, quint16(channels * 2));
    appendLE16(out, 16);
    out.append("data", 4);
    appendLE32(out, dataBytes);
    return out;
}

WavWriter::WavWriter(int sampleRate, int channels, double headerIntervalSeconds)
    : m_sampleRate(sampleRate), m_channels(channels),
      m_headerIntervalBytes(qint64(headerIntervalSeconds * sampleRate) * channels * 2)
{
}

WavWriter::~WavWriter()
{
    close();
}

std::optional<QString> WavWriter::open(const QString &path)
{
    close();
    m_dataBytes = 0;
    m_bytesSinceHeader = 0;
    m_failed = false;
    m_isComplete = false;
    m_error.clear();
    m_file.setFileName(path);
    // Unbuffered: a short write shows at once and the count of what reached
    // the file stays exact.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return m_file.errorString();
    const QByteArray header = wavHeader(m_sampleRate, m_channels, 0);
    if (m_file.write(header) != header.size()) {
        const QString why = m_file.errorString();
        m_file.close();
        return why;
    }
    return std::nullopt;
}

bool WavWriter::fail(const QString &why)
{
    m_failed = true;
    m_error = why;
    return false;
}

bool WavWriter::write(const char *data, qsizetype bytes)
{
    if (m_failed || !m_file.isOpen())
        return false;
    // A short write carries no reason (the disk took part of it); the next
    // attempt at the rest fails with the system's own ("No space left").
    qint64 written = 0;
    while (written < bytes) {
        const qint64 step = m_file.write(data + written, bytes - written);
        if (step <= 0)
            break;
        written += step;
    }
    // Counted before the check, so the bytes of a partial write stay in the length that close()
    // records.
    m_dataBytes += written;
    if (written != bytes)
        return fail(m_file.errorString());
    m_bytesSinceHeader += written;
    if (m_bytesSinceHeader >= m_headerIntervalBytes) {
        m_bytesSinceHeader = 0;
        return updateHeader();
    }
    return true;
}

bool WavWriter::updateHeader()
{
    // A partly written last frame is not part of the audio.
    const qint64 frame = qint64(m_channels) * 2;
    // Capped so that 36 + data still fits the 32-bit RIFF size.
    const qint64 data = std::min(m_dataBytes - m_dataBytes % frame, maxDataBytes);
    const QByteArray header = wavHeader(m_sampleRate, m_channels, quint32(data));
    // Taken before seek(0), so the next write goes back to the end of the samples.
    const qint64 end = 44 + m_dataBytes;
    if (!m_file.seek(0) || m_file.write(header) != header.size())
        return fail(m_file.errorString());
    if (!m_file.seek(end))
        return fail(m_file.errorString());
    if (::fdatasync(m_file.handle()) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    return true;
}

bool WavWriter::close()
{
    if (!m_file.isOpen())
        return !m_failed;
    const bool wasFailed = m_failed;
    const QString firstError = m_error;
    // Whatever happened before, the header gets the length of the samples
    // in the file, and a torn last frame goes.
    const qint64 frame = qint64(m_channels) * 2;
    m_dataBytes -= m_dataBytes % frame;
    m_failed = false;
    // m_failed was cleared just before this so updateHeader can write; the resize drops the bytes
    // of a torn frame, and the earlier failure is restored below.
    const bool ok = m_file.resize(44 + m_dataBytes) ? updateHeader() : fail(m_file.errorString());
    m_file.close();
    m_isComplete = ok;
    if (wasFailed) {
        m_failed = true;
        m_error = firstError;
        return false;
    }
    return ok;
}

} // namespace velnote
