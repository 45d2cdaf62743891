/*
 * Walks a ggml model file from front to back and reports the first point where it breaks off or
 * looks damaged. checkModelFile opens and sizes the file; walk then reads the header, the mel
 * filters and the vocabulary through a Reader, and steps over each tensor's data by the byte count
 * its type and shape give. Reader keeps one window of the file in memory and, for skipped data,
 * only moves its position, so tensor bodies are never read.
 */
#include "core/models/ModelFileCheck.h"

#include "core/AtomicFile.h"
#include "core/RegularFile.h"

#include <QByteArray>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace velnote
{

namespace
{

constexpr quint32 ggmlMagic = 0x67676d6c;
constexpr qint64 windowSize = 64 * 1024;
constexpr qint32 longestTensorName = 4096;
// Caps a tensor's element count at 2^40, so the byte size computed from it stays far inside 64
// bits.
constexpr qint64 maxElements = qint64(1) << 40;

struct TensorType {
    qint32 id;
    qint64 blockSize; // elements per block
    qint64 typeSize;  // bytes per block
};

// The ggml types whisper.cpp models are stored in (full precision, halves and
// the quantised forms its quantiser writes).
constexpr TensorType tensorTypes[] = {
    {0, 1, 4},      // f32
    {1, 1, 2},      // f16
    {2, 32, 18},    // q4_0
    {3, 32, 20},    // q4_1
    {6, 32, 22},    // q5_0
    {7, 32, 24},    // q5_1
    {8, 32, 34},    // q8_0
    {10, 256, 84},  // q2_K
    {11, 256, 110}, // q3_K
    {12, 256, 144}, // q4_K
    {13, 256, 176}, // q5_K
    {14, 256, 210}, // q6_K
    {30, 1, 2},     // bf16
};

// An id missing from the table yields null, which walk reports as a damaged tensor header.
const TensorType *tensorType(qint32 id)
{
    for (const TensorType &type : tensorTypes)
        if (type.id == id)
            return &type;
    return nullptr;
}

// Reads a file front to back through a small window; skipping costs nothing.
class Reader
{
public:
    Reader(int fd, qint64 size) : m_fd(fd), m_size(size) {}

    qint64 position() const { return m_position; }
    qint64 remaining() const { return m_size - m_position; }

    bool read(void *out, qint64 count)
    {
        if (count > remaining())
            return false;
        // A new pread happens only when the requested bytes lie outside the current window; the
        // window starts at the current position and is 64 KB, or the request size if that is
        // larger.
        if (m_position < m_windowStart || m_position + count > m_windowStart + m_window.size()) {
            m_window.resize(qMax(count, windowSize));
            const ssize_t got = ::pread(m_fd, m_window.data(), size_t(m_window.size()), off_t(m_position));
            // A short read or an error (a negative result) fails the read, even though the size
            // said the bytes were there.
            if (got < count)
                return false;
            m_window.resize(got);
            m_windowStart = m_position;
        }
        std::memcpy(out, m_window.constData() + (m_position - m_windowStart), size_t(count));
        m_position += count;
        return true;
    }

    template <typename T> bool read(T &value) { return read(&value, sizeof value); }

    // Skipping checks the bounds and moves the position only; the next read outside the window
    // refills it.
    bool skip(qint64 count)
    {
        if (count < 0 || count > remaining())
            return false;
        m_position += count;
        return true;
    }

private:
    int m_fd;
    qint64 m_size;
    qint64 m_position = 0;
    QByteArray m_window;
    qint64 m_windowStart = 0;
};

std::optional<QString> walk(Reader &reader)
{
    const auto cut = [&reader](const char *where) {
        return QStringLiteral("the file breaks off in its %1 at byte %2")
            .arg(QLatin1String(where))
            .arg(reader.position());
    };
    quint32 magic = 0;
    if (!reader.read(magic) || magic != ggmlMagic)
        return QStringLiteral("the file does not start like a ggml model");

    // These values are checked only for their sign; their meaning plays no part in the walk.
    qint32 hparams[11] = {};
    if (!reader.read(hparams))
        return cut("header");
    for (const qint32 value : hparams)
        if (value < 0)
            return QStringLiteral("the header holds a negative size");

    qint32 melCount = 0;
    qint32 fftSize = 0;
    if (!reader.read(melCount) || !reader.read(fftSize) || melCount < 0 || fftSize < 0)
        return cut("mel filters");
    // Two 31-bit counts and 4 bytes each: more than 64 bits can hold.
    const quint64 filterBytes = quint64(melCount) * quint64(fftSize);
    // Comparing against the remaining bytes divided by 4, rather than multiplying the count, keeps
    // the test itself from overflowing; 80 filters of 201 entries step over 64,320 bytes.
    if (filterBytes > quint64(reader.remaining()) / 4 || !reader.skip(qint64(filterBytes) * 4))
        return cut("mel filters");

    qint32 vocabulary = 0;
    if (!reader.read(vocabulary) || vocabulary < 0)
        return cut("vocabulary");
    // Each vocabulary entry is a 32-bit length followed by that many bytes, which are skipped
    // unread.
    for (qint32 i = 0; i < vocabulary; ++i) {
        quint32 length = 0;
        if (!reader.read(length) || !reader.skip(length))
            return cut("vocabulary");
    }

    int tensors = 0;
    // Tensors follow until the file's end; a header or body running past the end fails, so the
    // loop ends cleanly only when the last body ends exactly at the end of the file.
    while (reader.remaining() > 0) {
        qint32 dims = 0;
        qint32 nameLength = 0;
        qint32 typeId = 0;
        if (!reader.read(dims) || !reader.read(nameLength) || !reader.read(typeId))
            return cut("tensor table");
        const TensorType *type = tensorType(typeId);
        if (dims < 1 || dims > 4 || nameLength < 1 || nameLength > longestTensorName || !type)
            return QStringLiteral("tensor %1 has a damaged header at byte %2").arg(tensors + 1).arg(reader.position());
        qint64 elements = 1;
        qint32 firstDimension = 0;
        for (qint32 d = 0; d < dims; ++d) {
            qint32 extent = 0;
            if (!reader.read(extent))
                return cut("tensor table");
            if (extent < 1)
                return QStringLiteral("tensor %1 has a damaged shape").arg(tensors + 1);
            if (d == 0)
                firstDimension = extent;
            // Checked before multiplying: a product past 64 bits wraps, to
            // zero even, and a damaged shape would pass as an empty tensor.
            if (extent > maxElements / elements)
                return QStringLiteral("tensor %1 is impossibly large").arg(tensors + 1);
            elements *= extent;
        }
        // Only the first dimension must split into whole blocks; a q4_0 tensor of 4096 by 512 has
        // 2,097,152 elements, that is 65,536 blocks of 18 bytes, so 1,179,648 bytes are skipped.
        if (firstDimension % type->blockSize != 0)
            return QStringLiteral("tensor %1 has a damaged shape").arg(tensors + 1);
        QByteArray name(nameLength, Qt::Uninitialized);
        if (!reader.read(name.data(), nameLength))
            return cut("tensor table");
        if (!reader.skip(elements / type->blockSize * type->typeSize))
            return QStringLiteral("the file breaks off inside tensor %1").arg(QString::fromUtf8(name));
        ++tensors;
    }
    if (tensors == 0)
        return QStringLiteral("the file holds no tensors");
    return std::nullopt;
}

} // namespace

std::optional<QString> checkModelFile(const QString &path)
{
    const int fd = openRegularFile(path);
    if (fd < 0)
        return systemErrorText(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // errno is saved before close, which may overwrite it.
        const int code = errno;
        ::close(fd);
        return systemErrorText(code);
    }
    Reader reader(fd, qint64(st.st_size));
    std::optional<QString> problem = walk(reader);
    ::close(fd);
    return problem;
}

} // namespace velnote
