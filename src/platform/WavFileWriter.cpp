/*
 * Streams 16-bit PCM into a WAV file through a raw file descriptor. create() opens the file for
 * its owner only and writes a zero-length header before handing out the writer. write() appends
 * interleaved frames and counts them. finish() seeks back to rewrite the header with the real
 * length, then fsyncs and closes; it keeps its result, so later calls and the destructor return
 * the same outcome.
 */
#include "platform/WavFileWriter.h"

#include "platform/MicrophoneRecorder.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace velnote
{

namespace
{

const QString writerDomain = QStringLiteral("WavFileWriter");

// Turns an errno value into an Error in this domain, keeping the code and the system's text for
// it.
Error systemError(int code)
{
    return Error::failure(writerDomain, code, QString::fromLocal8Bit(std::strerror(code)));
}

// Writes all of `data` at the current offset, or says why not.
std::optional<Error> writeAll(int fd, const char *data, size_t size)
{
    // ::write may take fewer bytes than asked, so the loop moves past what was written and retries
    // after EINTR.
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return systemError(errno);
        }
        data += done;
        size -= size_t(done);
    }
    return std::nullopt;
}

} // namespace

Expected<std::unique_ptr<WavFileWriter>> WavFileWriter::create(const QString &path, int sampleRate, int channels)
{
    // With mode 0600 only the owner can read the file; O_TRUNC empties a file already at the path.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return systemError(errno);
    std::unique_ptr<WavFileWriter> writer(new WavFileWriter(fd, sampleRate, channels));
    const QByteArray header = wavHeader(sampleRate, channels, 0);
    if (std::optional<Error> failure = writeAll(fd, header.constData(), size_t(header.size()))) {
        // Destroying the writer runs finish(), which closes the descriptor before the file is
        // removed.
        writer.reset();
        QFile::remove(path);
        return *failure;
    }
    return writer;
}

WavFileWriter::WavFileWriter(int fd, int sampleRate, int channels)
    : m_fd(fd), m_sampleRate(sampleRate), m_channels(channels)
{
}

WavFileWriter::~WavFileWriter()
{
    finish();
}

std::optional<Error> WavFileWriter::write(const qint16 *interleaved, qint64 frames)
{
    if (m_isFinished)
        return Error::failure(writerDomain, EBADF, QStringLiteral("The file is already complete."));
    if (frames <= 0)
        return std::nullopt;
    // The header's 32-bit sizes end at 4 GiB (about 6.7 hours of mono 44.1 kHz).
    const qint64 bytes = frames * m_channels * qint64(sizeof(qint16));
    // The sum covers the header, the frames already written and this block, so finish() never has
    // to store a size beyond 32 bits; a block that would cross the limit is refused whole.
    if (44 + (m_frames * m_channels * qint64(sizeof(qint16))) + bytes > std::numeric_limits<quint32>::max())
        return Error::failure(writerDomain, EFBIG, QString::fromLocal8Bit(std::strerror(EFBIG)));
    if (std::optional<Error> failure = writeAll(m_fd, reinterpret_cast<const char *>(interleaved), size_t(bytes)))
        return failure;
    // Frames are counted only after the whole block reached the file.
    m_frames += frames;
    return std::nullopt;
}

std::optional<Error> WavFileWriter::finish()
{
    if (m_isFinished)
        return m_finished;
    // The flag is set before anything can fail, so a failed finish is not retried and later
    // write() calls are refused.
    m_isFinished = true;
    const QByteArray header =
        wavHeader(m_sampleRate, m_channels, quint32(m_frames * m_channels * qint64(sizeof(qint16))));
    if (::lseek(m_fd, 0, SEEK_SET) < 0)
        m_finished = systemError(errno);
    else
        m_finished = writeAll(m_fd, header.constData(), size_t(header.size()));
    // fsync runs only after a good header write, and a close error replaces nothing earlier, so
    // the first failure is the one reported.
    if (!m_finished && ::fsync(m_fd) != 0)
        m_finished = systemError(errno);
    if (::close(m_fd) != 0 && !m_finished)
        m_finished = systemError(errno);
    m_fd = -1;
    return m_finished;
}

} // namespace velnote
