#include "media/audio/M4aTrackFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace velnote::ffmpeg
{

namespace
{

// ftyp (28 bytes), a free box of 8 the audio's size header may grow into,
// and the audio's own header of 8.
constexpr qint64 mdatHeaderAt = 36;
constexpr qint64 audioStart = 44;
constexpr uint64_t chunkBytes = 1 << 20;
constexpr qsizetype pendingBytes = 64 * 1024;

// Big-endian fields in nested boxes, each box's size set when it ends.
class Boxes
{
public:
    void u8(uint32_t v) { m_data.append(char(v & 0xff)); }
    void u16(uint32_t v)
    {
        u8(v >> 8);
        u8(v);
    }
    void u32(uint32_t v)
    {
        u16(v >> 16);
        u16(v);
    }
    void u64(uint64_t v)
    {
        u32(uint32_t(v >> 32));
        u32(uint32_t(v));
    }
    void zeros(int count) { m_data.append(count, '\0'); }
    void fourCc(const char *code) { m_data.append(code, 4); }
    void bytes(const QByteArray &data) { m_data.append(data); }

    void begin(const char *type)
    {
        m_open.push_back(m_data.size());
        u32(0);
        fourCc(type);
    }
    void beginFull(const char *type, uint32_t version, uint32_t flags = 0)
    {
        begin(type);
        u32(version << 24 | flags);
    }
    void end()
    {
        const qsizetype at = m_open.back();
        m_open.pop_back();
        const uint32_t size = uint32_t(m_data.size() - at);
        for (int i = 0; i < 4; ++i)
            m_data[at + i] = char(size >> (24 - 8 * i));
    }
    // An MPEG-4 descriptor's tag and length (four bytes, as MP4 writers do).
    void descriptor(uint32_t descriptorTag, uint32_t length)
    {
        u8(descriptorTag);
        u8(0x80 | (length >> 21));
        u8(0x80 | ((length >> 14) & 0x7f));
        u8(0x80 | ((length >> 7) & 0x7f));
        u8(length & 0x7f);
    }
    // A time in version 1's 64 bits, or version 0's 32.
    void time(uint64_t v, bool wide) { wide ? u64(v) : u32(uint32_t(v)); }
    void matrix()
    {
        for (const uint32_t v : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u})
            u32(v);
    }

    const QByteArray &data() const { return m_data; }

private:
    QByteArray m_data;
    std::vector<qsizetype> m_open;
};

// Every byte, at `at` or, when negative, where the file stands; `done`
// says how many made it.
bool writeAll(int fd, const char *data, qint64 size, qint64 &done, qint64 at = -1)
{
    done = 0;
    while (done < size) {
        const ssize_t n = at < 0 ? ::write(fd, data + done, size_t(size - done))
                                 : ::pwrite(fd, data + done, size_t(size - done), at + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

M4aTrackFile::~M4aTrackFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_fd >= 0 && !m_finished && !m_keep)
        QFile::remove(m_path);
}

ConversionResult M4aTrackFile::open(const ConversionControl &control)
{
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0)
        return failure(control, Status::cannotCreateOutput, AVERROR(errno));
    Boxes header;
    header.begin("ftyp");
    header.fourCc("M4A ");
    header.u32(0x200);
    for (const char *brand : {"M4A ", "isom", "iso2"})
        header.fourCc(brand);
    header.end();
    header.begin("free");
    header.end();
    header.begin("mdat"); // its size once the audio is complete
    header.end();
    qint64 done = 0;
    if (!writeAll(m_fd, header.data().constData(), header.data().size(), done))
        return failed(control, errno);
    return ConversionResult::success();
}

ConversionResult M4aTrackFile::failed(const ConversionControl &control, int error)
{
    if (!m_error)
        m_error = error;
    return failure(control, Status::failed, AVERROR(m_error));
}

ConversionResult M4aTrackFile::write(AVPacket *packet, const ConversionControl &control)
{
    struct Unref {
        AVPacket *packet;
        ~Unref() { av_packet_unref(packet); }
    } unref{packet};
    if (m_error)
        return failed(control, m_error);
    if (packet->size <= 0)
        return ConversionResult::success();
    // AAC holds at most 6144 bits a channel in a packet: two bytes hold any
    // stereo or mono one.
    if (packet->size > std::numeric_limits<uint16_t>::max())
        return failure(control, Status::failed, AVERROR(EINVAL));
    if (m_sizes.empty())
        m_firstDts = packet->dts != AV_NOPTS_VALUE ? packet->dts : 0;
    const uint32_t duration = uint32_t(std::max<int64_t>(packet->duration, 0));
    if (!m_durations.empty() && m_durations.back().second == duration)
        ++m_durations.back().first;
    else
        m_durations.emplace_back(1, duration);
    m_sizes.push_back(uint16_t(packet->size));
    m_largest = std::max<uint32_t>(m_largest, uint32_t(packet->size));
    m_second += uint64_t(packet->size);
    m_secondSamples += duration;
    if (m_secondSamples >= uint64_t(m_rate)) {
        m_busiestSecond = std::max(m_busiestSecond, m_second);
        m_second = 0;
        m_secondSamples = 0;
    }
    m_pending.append(reinterpret_cast<const char *>(packet->data), packet->size);
    if (m_pending.size() >= pendingBytes)
        return flush(control);
    return ConversionResult::success();
}

ConversionResult M4aTrackFile::flush(const ConversionControl &control)
{
    qint64 done = 0;
    const bool whole = writeAll(m_fd, m_pending.constData(), m_pending.size(), done);
    const int error = errno;
    m_written += uint64_t(done);
    m_pending.resize(0); // its room kept for the next

    return whole ? ConversionResult::success() : failed(control, error);
}

void M4aTrackFile::keepWholePackets(const AVCodecContext &codec)
{
    // Only the packets that reached the disk whole are indexed, and the
    // index takes the place of the last of them: the disk held that much, so
    // the file fits again once the rest is cut off.
    const uint64_t onDisk = m_written;
    uint64_t whole = 0;
    size_t count = 0;
    while (count < m_sizes.size() && whole + m_sizes[count] <= onDisk)
        whole += m_sizes[count++];
    m_sizes.resize(count);
    trimDurations(count);
    const uint64_t needed = uint64_t(index(codec).size());
    while (count > 0 && whole + needed > onDisk)
        whole -= m_sizes[--count];
    m_sizes.resize(count);
    trimDurations(count);
    m_written = whole;
    m_pending.clear();
    if (::ftruncate(m_fd, off_t(audioStart + qint64(whole))) != 0)
        qWarning("Cannot cut %s back to its whole packets: %s", qPrintable(m_path), std::strerror(errno));
}

void M4aTrackFile::trimDurations(size_t packets)
{
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (const auto &[count, duration] : m_durations) {
        const uint32_t kept = uint32_t(std::min<size_t>(count, packets));
        packets -= kept;
        if (kept)
            runs.emplace_back(kept, duration);
    }
    m_durations = std::move(runs);
}

ConversionResult M4aTrackFile::finish(const AVCodecContext &codec, const ConversionControl &control)
{
    if (m_finished)
        return ConversionResult::success();
    if (m_fd < 0)
        return failure(control, Status::failed, AVERROR(EBADF));
    ConversionResult r = m_error ? failed(control, m_error) : flush(control);
    if (!r.ok())
        keepWholePackets(codec);
    if (m_sizes.empty())
        return r.ok() ? failure(control, Status::failed, AVERROR(EINVAL)) : r;
    // The audio's size, in the 64 bits the free box left room for when 32
    // do not hold it.
    Boxes size;
    const uint64_t mdat = 8 + m_written;
    if (mdat <= std::numeric_limits<uint32_t>::max()) {
        size.u32(uint32_t(mdat));
        size.fourCc("mdat");
    } else {
        size.u32(1);
        size.fourCc("mdat");
        size.u64(mdat + 8);
    }
    const qint64 sizeAt = mdat <= std::numeric_limits<uint32_t>::max() ? mdatHeaderAt : mdatHeaderAt - 8;
    const QByteArray moov = index(codec);
    qint64 done = 0;
    if (!writeAll(m_fd, size.data().constData(), size.data().size(), done, sizeAt) ||
        ::lseek(m_fd, off_t(audioStart + qint64(m_written)), SEEK_SET) < 0 ||
        !writeAll(m_fd, moov.constData(), moov.size(), done))
        return r.ok() ? failed(control, errno) : r;
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0 && r.ok())
        return failed(control, errno);
    m_finished = r.ok();
    if (!r.ok())
        m_keep = true; // what it holds plays: the caller decides
    return r;
}

QByteArray M4aTrackFile::index(const AVCodecContext &codec) const
{
    const uint32_t rate = uint32_t(codec.sample_rate);
    uint64_t samples = 0;
    for (const auto &[packets, duration] : m_durations)
        samples += uint64_t(packets) * duration;
    // The priming plays before the first sample written: hidden.
    const uint64_t priming = uint64_t(std::clamp<int64_t>(-m_firstDts, 0, int64_t(samples)));
    const uint64_t shown = samples - priming;
    const bool wide = samples > std::numeric_limits<uint32_t>::max();
    const uint32_t version = wide ? 1 : 0;
    const double seconds = rate ? double(shown) / rate : 0;
    const uint32_t average = seconds > 0 ? uint32_t(double(m_written) * 8 / seconds) : 0;
    const uint32_t maximum = uint32_t(std::max<uint64_t>(m_busiestSecond, m_second) * 8);

    Boxes b;
    b.begin("moov");
    b.beginFull("mvhd", version);
    b.time(0, wide); // created
    b.time(0, wide); // modified
    b.u32(rate);     // the track's own time scale: every length is exact
    b.time(shown, wide);
    b.u32(0x10000); // rate 1.0
    b.u16(0x100);   // volume 1.0
    b.zeros(10);
    b.matrix();
    b.zeros(24);
    b.u32(2); // next track
    b.end();

    b.begin("trak");
    b.beginFull("tkhd", version, 0x3); // enabled, in the movie
    b.time(0, wide);
    b.time(0, wide);
    b.u32(1); // track id
    b.u32(0);
    b.time(shown, wide);
    b.zeros(8);
    b.u16(0); // layer
    b.u16(1); // alternate group
    b.u16(0x100);
    b.u16(0);
    b.matrix();
    b.u32(0); // width
    b.u32(0); // height
    b.end();

    b.begin("edts");
    b.beginFull("elst", version);
    b.u32(1);
    b.time(shown, wide);
    b.time(priming, wide); // media time
    b.u32(0x10000);
    b.end();
    b.end();

    b.begin("mdia");
    b.beginFull("mdhd", version);
    b.time(0, wide);
    b.time(0, wide);
    b.u32(rate);
    b.time(samples, wide);
    b.u16(0x55c4); // "und"
    b.u16(0);
    b.end();
    b.beginFull("hdlr", 0);
    b.u32(0);
    b.fourCc("soun");
    b.zeros(12);
    b.bytes(QByteArray("SoundHandler", 13));
    b.end();

    b.begin("minf");
    b.beginFull("smhd", 0);
    b.u32(0);
    b.end();
    b.begin("dinf");
    b.beginFull("dref", 0);
    b.u32(1);
    b.beginFull("url ", 0, 1); // in this file
    b.end();
    b.end();
    b.end();

    b.begin("stbl");
    b.beginFull("stsd", 0);
    b.u32(1);
    b.begin("mp4a");
    b.zeros(6);
    b.u16(1); // data reference
    b.zeros(8);
    b.u16(uint32_t(codec.ch_layout.nb_channels));
    b.u16(16);
    b.u32(0);
    b.u32(rate <= 0xffff ? rate << 16 : 0);
    const QByteArray config =
        codec.extradata ? QByteArray(reinterpret_cast<const char *>(codec.extradata), codec.extradata_size)
                        : QByteArray();
    const uint32_t decoderInfo = 5 + uint32_t(config.size());
    const uint32_t decoderConfig = 13 + decoderInfo;
    b.beginFull("esds", 0);
    b.descriptor(0x03, 3 + 5 + decoderConfig + 5 + 1);
    b.u16(1); // stream id
    b.u8(0);
    b.descriptor(0x04, decoderConfig);
    b.u8(0x40); // MPEG-4 audio
    b.u8(0x15); // an audio stream
    b.u8(m_largest >> 16);
    b.u16(m_largest & 0xffff);
    b.u32(std::max(maximum, average));
    b.u32(average);
    b.descriptor(0x05, uint32_t(config.size()));
    b.bytes(config);
    b.descriptor(0x06, 1);
    b.u8(0x02);
    b.end();
    b.end();
    b.end();

    b.beginFull("stts", 0);
    b.u32(uint32_t(m_durations.size()));
    for (const auto &[packets, duration] : m_durations) {
        b.u32(packets);
        b.u32(duration);
    }
    b.end();

    // Chunks of at most 1 MiB, one after another.
    std::vector<uint64_t> chunkStarts;
    std::vector<std::pair<uint32_t, uint32_t>> chunkRuns; // (first chunk, packets in each)
    uint64_t at = audioStart;
    uint64_t inChunk = 0;
    uint32_t packetsInChunk = 0;
    const auto closeChunk = [&] {
        if (chunkRuns.empty() || chunkRuns.back().second != packetsInChunk)
            chunkRuns.emplace_back(uint32_t(chunkStarts.size()), packetsInChunk);
    };
    for (const uint16_t size : m_sizes) {
        if (packetsInChunk > 0 && inChunk + size > chunkBytes) {
            closeChunk();
            inChunk = 0;
            packetsInChunk = 0;
        }
        if (packetsInChunk == 0)
            chunkStarts.push_back(at);
        inChunk += size;
        ++packetsInChunk;
        at += size;
    }
    closeChunk();
    b.beginFull("stsc", 0);
    b.u32(uint32_t(chunkRuns.size()));
    for (const auto &[first, packets] : chunkRuns) {
        b.u32(first);
        b.u32(packets);
        b.u32(1);
    }
    b.end();
    b.beginFull("stsz", 0);
    b.u32(0);
    b.u32(uint32_t(m_sizes.size()));
    for (const uint16_t size : m_sizes)
        b.u32(size);
    b.end();
    const bool farChunks = chunkStarts.back() > std::numeric_limits<uint32_t>::max();
    b.beginFull(farChunks ? "co64" : "stco", 0);
    b.u32(uint32_t(chunkStarts.size()));
    for (const uint64_t start : chunkStarts)
        farChunks ? b.u64(start) : b.u32(uint32_t(start));
    b.end();
    // Every packet needs the one before it to decode whole, as AAC's
    // overlapping frames do; players that seek read that here.
    b.beginFull("sgpd", 1);
    b.fourCc("roll");
    b.u32(2);
    b.u32(1);
    b.u16(0xffff); // -1
    b.end();
    b.beginFull("sbgp", 0);
    b.fourCc("roll");
    b.u32(1);
    b.u32(uint32_t(m_sizes.size()));
    b.u32(1);
    b.end();
    b.end(); // stbl
    b.end(); // minf
    b.end(); // mdia
    b.end(); // trak
    b.end(); // moov
    return b.data();
}

} // namespace velnote::ffmpeg
