#include "media/audio/MeetingMixer.h"

#include "core/FileLock.h"
#include "media/audio/FfmpegSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace velnote
{

using namespace ffmpeg;

namespace
{

const QString domain = QStringLiteral("MeetingRecorder");
constexpr int mixRate = 44100;
constexpr int mixChannels = 2;
constexpr int64_t mixBitRate = 128000;
// Samples mixed per round: large enough to keep the per-round work small,
// small enough to keep memory flat.
constexpr int chunkSamples = 8192;

// Decoded, resampled samples of one input waiting to be mixed.
class SampleQueue final : public SampleSink
{
public:
    bool allocate()
    {
        m_fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, mixChannels, 2 * chunkSamples));
        return bool(m_fifo);
    }

    ConversionResult push(uint8_t *const *data, int samples, const ConversionControl &control) override
    {
        if (av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void **>(const_cast<uint8_t **>(data)), samples) <
            samples)
            return failure(control, Status::failed, AVERROR(ENOMEM));
        return ConversionResult::success();
    }

    int size() const { return av_audio_fifo_size(m_fifo.get()); }

    // Moves up to `samples` into `planes`; returns how many it had.
    int take(float *const *planes, int samples)
    {
        return std::max(
            0, av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void **>(const_cast<float **>(planes)), samples));
    }

private:
    FifoPtr m_fifo;
};

// One input of the mix: its file, decoder and the samples decoded ahead.
struct Track {
    Track() : resampler(queue, AV_SAMPLE_FMT_FLTP, mixRate, AVChannelLayout AV_CHANNEL_LAYOUT_STEREO) {}

    ConversionResult open(const QString &path, const ConversionControl &control)
    {
        ConversionResult r = input.open(path, control);
        if (!r.ok())
            return r;
        if (!input.audio())
            return {Status::noAudioTrack, 0, {}};
        if (!queue.allocate())
            return failure(control, Status::failed, AVERROR(ENOMEM));
        return decoder.open(control);
    }

    // Decodes until `samples` are queued or the input has ended. A file that
    // a crash cut short ends in a damaged fragment: once some audio has been
    // read, that is its end.
    ConversionResult fill(int samples, const ConversionControl &control)
    {
        while (queue.size() < samples && !decoder.atEnd() && !damagedEnd) {
            if (const ConversionResult r = decoder.step(resampler, control); !r.ok()) {
                if (r.status == Status::cancelled || !readSome)
                    return r;
                damagedEnd = true;
            }
            readSome = readSome || queue.size() > 0;
        }
        return ConversionResult::success();
    }

    Input input;
    Decoder decoder{input};
    SampleQueue queue;
    Resampler resampler;
    bool readSome = false;
    bool damagedEnd = false;
};

void addInto(float *mix, const float *other, int samples)
{
    for (int i = 0; i < samples; ++i)
        mix[i] = std::clamp(mix[i] + other[i], -1.0f, 1.0f);
}

std::optional<Error> fail(int code, const QString &what, const QString &reason)
{
    return Error::failure(domain, code, QStringLiteral("%1: %2").arg(what, reason));
}

std::optional<Error> failWith(int code, const QString &what, const ConversionResult &r)
{
    if (r.status == Status::cancelled)
        return Error::cancellation();
    return fail(code, what, reasonOf(r));
}

const QString cannotReadSystem = QStringLiteral("Cannot read the system audio recording");
const QString cannotReadMic = QStringLiteral("Cannot read the microphone recording");
const QString cannotWrite = QStringLiteral("Cannot write the meeting recording");

// Mixed samples on their way from the decoding thread to the encoding one.
// Holds a few chunks at most, so memory stays flat whichever side is slower.
class ChunkPipe
{
public:
    struct Chunk {
        std::vector<float> planes;
        int samples = 0;
    };

    // Waits while the pipe is full; false once the encoding side has quit.
    bool put(Chunk &&chunk)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_chunks.size() < capacity || m_quit; });
        if (m_quit)
            return false;
        m_chunks.push_back(std::move(chunk));
        m_changed.notify_all();
        return true;
    }

    // The decoding side is done, with its failure if it had one.
    void close(std::optional<Error> error)
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        m_error = std::move(error);
        m_changed.notify_all();
    }

    // Waits for the next chunk; false at the end (see error()).
    bool take(Chunk &chunk)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_chunks.empty() || m_closed; });
        if (m_chunks.empty())
            return false;
        chunk = std::move(m_chunks.front());
        m_chunks.pop_front();
        m_changed.notify_all();
        return true;
    }

    // The encoding side stops taking: the decoding side's next put() fails.
    void quit()
    {
        const std::lock_guard lock(m_mutex);
        m_quit = true;
        m_changed.notify_all();
    }

    std::optional<Error> error() const
    {
        const std::lock_guard lock(m_mutex);
        return m_error;
    }

private:
    static constexpr size_t capacity = 8;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Chunk> m_chunks;
    std::optional<Error> m_error;
    bool m_closed = false;
    bool m_quit = false;
};

// The decoding side: both inputs (or the microphone alone) decoded, summed
// and handed on chunk by chunk over the longer one's length: past the end of
// the shorter one the other goes on alone.
std::optional<Error> decodeAndMix(Track *system, Track &mic, ChunkPipe &pipe, const ConversionControl &control)
{
    std::vector<float> voiceBuffer(size_t(mixChannels) * chunkSamples);
    float *const voice[mixChannels] = {voiceBuffer.data(), voiceBuffer.data() + chunkSamples};
    for (;;) {
        if (system)
            if (const ConversionResult r = system->fill(chunkSamples, control); !r.ok())
                return failWith(meetingMix::systemUnreadable, cannotReadSystem, r);
        if (const ConversionResult r = mic.fill(chunkSamples, control); !r.ok())
            return failWith(meetingMix::micUnreadable, cannotReadMic, r);
        ChunkPipe::Chunk chunk;
        chunk.planes.resize(size_t(mixChannels) * chunkSamples);
        float *const mixed[mixChannels] = {chunk.planes.data(), chunk.planes.data() + chunkSamples};
        const int sounded = system ? system->queue.take(mixed, chunkSamples) : 0;
        const int voiced = mic.queue.take(voice, chunkSamples);
        chunk.samples = std::max(sounded, voiced);
        if (chunk.samples == 0)
            return std::nullopt;
        for (int c = 0; c < mixChannels; ++c) {
            std::fill(mixed[c] + sounded, mixed[c] + chunk.samples, 0.0f);
            addInto(mixed[c], voice[c], voiced);
        }
        if (!pipe.put(std::move(chunk)))
            return std::nullopt;
    }
}

} // namespace

MixPartFile::MixPartFile(const QString &target)
{
    const QFileInfo info(target);
    // A recovery may take a new file before it is locked, and remove it.
    for (int attempt = 0; attempt < 3 && !m_lock.isHeld(); ++attempt) {
        QTemporaryFile file(info.absolutePath() + "/." + info.completeBaseName() + ".XXXXXX.part.m4a");
        file.setAutoRemove(false);
        if (!file.open()) {
            m_error = file.errorString();
            return;
        }
        // Asking the name gives the file one (Qt may make it unnamed at first).
        const QString name = file.fileName();
        m_lock = FileLock::onNewFile(int(file.handle()));
        if (m_lock.isHeld())
            m_path = name;
        else
            QFile::remove(name);
    }
    if (!m_lock.isHeld())
        m_error = QStringLiteral("The file could not be locked.");
}

MixPartFile::~MixPartFile()
{
    remove();
}

void MixPartFile::remove()
{
    if (!m_path.isEmpty() && !m_committed)
        QFile::remove(m_path);
    m_path.clear();
}

bool MixPartFile::commit(const QString &target)
{
    if (std::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(target).constData()) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_committed = true;
    return true;
}

std::optional<Error> mixMeetingAudio(const QString &systemPath, const QString &micPath, const QString &outputPath,
                                     const std::atomic_bool *cancel)
{
    const ConversionControl control{QDeadlineTimer(QDeadlineTimer::Forever), cancel};
    const bool micAlone = systemPath.isEmpty();
    Track system;
    if (!micAlone)
        if (const ConversionResult r = system.open(systemPath, control); !r.ok())
            return failWith(meetingMix::systemUnreadable, cannotReadSystem, r);
    Track mic;
    if (const ConversionResult r = mic.open(micPath, control); !r.ok())
        return failWith(meetingMix::micUnreadable, cannotReadMic, r);

    MixPartFile part(outputPath);
    if (part.path().isEmpty())
        return fail(meetingMix::writeFailed, cannotWrite, part.error());
    Muxer muxer(part.path());
    Encoder encoder;
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    ConversionResult r = muxer.open("ipod", control);
    if (r.ok())
        r = encoder.open(avcodec_find_encoder_by_name("aac"), AV_SAMPLE_FMT_FLTP, mixRate, stereo, mixBitRate, muxer,
                         control);
    if (r.ok())
        r = muxer.writeHeader(control);
    if (!r.ok())
        return failWith(meetingMix::writeFailed, cannotWrite, r);
    // The system file's own length, not the whole codec frames it decodes
    // to; a longer microphone's own.
    if (const double declared = micAlone ? 0 : system.input.declaredAudioSeconds(); declared > 0)
        encoder.setSampleLimit(std::llround(std::max(declared, mic.input.durationSeconds()) * mixRate));

    // Decoding and mixing run beside the encoder, which takes most of the time.
    ChunkPipe pipe;
    std::thread decoding([&] {
        pipe.close(decodeAndMix(micAlone ? nullptr : &system, mic, pipe, control));
    });
    const auto stopDecoding = qScopeGuard([&] {
        pipe.quit();
        decoding.join();
    });
    ChunkPipe::Chunk chunk;
    bool complete = false;
    while (!complete && pipe.take(chunk)) {
        uint8_t *const planes[mixChannels] = {reinterpret_cast<uint8_t *>(chunk.planes.data()),
                                              reinterpret_cast<uint8_t *>(chunk.planes.data() + chunkSamples)};
        if (r = encoder.push(planes, chunk.samples, control); !r.ok())
            return failWith(meetingMix::writeFailed, cannotWrite, r);
        complete = encoder.limitReached();
    }
    pipe.quit();
    // Without the limit, the end of the chunks is the end; whatever the
    // decoding side meets past the limit does not matter.
    if (!complete)
        if (std::optional<Error> error = pipe.error())
            return error;
    if (r = encoder.finish(control); r.ok())
        r = muxer.finish(control);
    if (!r.ok())
        return failWith(meetingMix::writeFailed, cannotWrite, r);
    if (control.isCancelled())
        return Error::cancellation();
    if (!part.commit(outputPath))
        return fail(meetingMix::writeFailed, cannotWrite, part.error());
    return std::nullopt;
}

std::optional<Error> remuxMeetingAudio(const QString &inputPath, const QString &outputPath,
                                       const std::atomic_bool *cancel)
{
    const ConversionControl control{QDeadlineTimer(QDeadlineTimer::Forever), cancel};
    Input input;
    if (const ConversionResult r = input.open(inputPath, control); !r.ok())
        return failWith(meetingMix::systemUnreadable, cannotReadSystem, r);
    const AVStream *from = input.audio();
    if (!from)
        return fail(meetingMix::systemUnreadable, cannotReadSystem, reasonOf({Status::noAudioTrack, 0, {}}));

    MixPartFile part(outputPath);
    if (part.path().isEmpty())
        return fail(meetingMix::writeFailed, cannotWrite, part.error());
    Muxer muxer(part.path());
    ConversionResult r = muxer.open("ipod", control);
    AVStream *to = r.ok() ? avformat_new_stream(muxer.context(), nullptr) : nullptr;
    if (r.ok() && !to)
        r = failure(control, Status::cannotPrepareOutput, AVERROR(ENOMEM));
    if (r.ok()) {
        if (const int rc = avcodec_parameters_copy(to->codecpar, from->codecpar); rc < 0)
            r = failure(control, Status::cannotPrepareOutput, rc);
        to->codecpar->codec_tag = 0;
        to->time_base = from->time_base;
    }
    if (r.ok())
        r = muxer.writeHeader(control);
    if (!r.ok())
        return failWith(meetingMix::writeFailed, cannotWrite, r);

    const PacketPtr packet(av_packet_alloc());
    if (!packet)
        return fail(meetingMix::writeFailed, cannotWrite, errorText(AVERROR(ENOMEM)));
    qint64 copied = 0;
    ConversionResult read;
    while (input.readAudioPacket(packet.get(), control, read)) {
        av_packet_rescale_ts(packet.get(), from->time_base, to->time_base);
        packet->stream_index = to->index;
        packet->pos = -1;
        if (r = muxer.write(packet.get(), control); !r.ok())
            return failWith(meetingMix::writeFailed, cannotWrite, r);
        ++copied;
    }
    // A file cut short ends in a damaged fragment: everything before it is
    // the recording. A stop, or a file with nothing readable, is a failure.
    if (!read.ok() && (read.status == Status::cancelled || copied == 0))
        return failWith(meetingMix::systemUnreadable, cannotReadSystem, read);
    if (copied == 0)
        return fail(meetingMix::systemUnreadable, cannotReadSystem, reasonOf({Status::noAudioTrack, 0, {}}));
    if (r = muxer.finish(control); !r.ok())
        return failWith(meetingMix::writeFailed, cannotWrite, r);
    if (!part.commit(outputPath))
        return fail(meetingMix::writeFailed, cannotWrite, part.error());
    return std::nullopt;
}

bool holdsPlayableAudio(const QString &path)
{
    const ConversionControl control{QDeadlineTimer(10000), nullptr};
    Track track;
    return track.open(path, control).ok() && track.fill(1, control).ok() && track.queue.size() > 0;
}

} // namespace velnote
