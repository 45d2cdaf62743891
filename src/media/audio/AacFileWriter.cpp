#include "media/audio/AacFileWriter.h"

#include "media/audio/FfmpegSupport.h"
#include "media/audio/M4aTrackFile.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velnote
{

using namespace ffmpeg;

namespace
{

const QString domain = QStringLiteral("MeetingRecorder");

Error writeFailure(const ConversionResult &result)
{
    return Error::failure(domain, AacFileWriter::writeFailedCode,
                          QStringLiteral("Cannot write the recording: %1").arg(reasonOf(result)));
}

} // namespace

struct AacFileWriter::State {
    State(const QString &path, int sampleRate, int channels)
        : path(path), rate(sampleRate), channelCount(channels), muxer(path),
          resampler(encoder, AV_SAMPLE_FMT_FLTP, sampleRate, stereoOrMono(channels))
    {
        av_channel_layout_default(&inputLayout, channels);
    }
    ~State()
    {
        av_channel_layout_uninit(&inputLayout);
        if (syncHandle >= 0)
            ::close(syncHandle);
    }

    static AVChannelLayout stereoOrMono(int channels)
    {
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, channels);
        return layout;
    }

    QString path;
    int rate;
    int channelCount;
    // Never stops on its own: a recording ends when its owner says so.
    ConversionControl control;
    // Fragmented: FFmpeg's MP4 muxer. Plain: a file of our own, whose index
    // does not grow with the recording in memory.
    Muxer muxer;
    std::unique_ptr<M4aTrackFile> plain;
    Encoder encoder;
    Resampler resampler;
    AVChannelLayout inputLayout{};
    std::atomic<qint64> frames{0};
    std::optional<Error> failure;
    bool finished = false;
    // Written in fragments: their length, and where the open one began.
    qint64 fragmentFrames = 0;
    qint64 fragmentStart = 0;
    // fdatasync() on any descriptor of the file reaches its data.
    int syncHandle = -1;
    // Where the last whole fragment ends (the header's end before the first).
    qint64 wholeBytes = 0;

    std::optional<Error> closeFragment()
    {
        const ConversionResult r = muxer.flushFragment(control);
        if (!r.ok())
            return writeFailure(r);
        if (::fdatasync(syncHandle) != 0)
            return Error::failure(
                domain, AacFileWriter::writeFailedCode,
                QStringLiteral("Cannot write the recording: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        fragmentStart = frames.load();
        wholeBytes = avio_tell(muxer.context()->pb);
        return std::nullopt;
    }

    ConversionResult finishFile()
    {
        return plain ? plain->finish(*encoder.context(), control) : muxer.finish(control);
    }

    // After a failure: the file ends with its last whole fragment, so what
    // is on the disk decodes to its end. Closed first, so nothing the
    // writer still holds lands after the cut.
    void keepWholeFragments()
    {
        muxer.close();
        struct stat st {
        };
        if (::fstat(syncHandle, &st) == 0 && st.st_size > wholeBytes &&
            ::truncate(QFile::encodeName(path).constData(), wholeBytes) != 0)
            qWarning("Cannot cut %s back to its whole fragments: %s", qPrintable(path), std::strerror(errno));
    }
};

Expected<std::unique_ptr<AacFileWriter>> AacFileWriter::create(const QString &path, int sampleRate, int channels,
                                                               int bitRate, double fragmentSeconds)
{
    const Error cannotConfigure = Error::failure(domain, 100, QStringLiteral("Cannot configure audio writer."));
    if (sampleRate <= 0 || (channels != 1 && channels != 2) || bitRate <= 0)
        return cannotConfigure;
    auto state = std::make_unique<State>(path, sampleRate, channels);
    const bool fragmented = fragmentSeconds > 0;
    ConversionResult r;
    if (fragmented) {
        r = state->muxer.open("ipod", state->control);
    } else {
        state->plain = std::make_unique<M4aTrackFile>(path, sampleRate);
        r = state->plain->open(state->control);
    }
    if (r.status == Status::cannotCreateOutput || (fragmented && !r.ok()))
        return Error::failure(domain, cannotCreateFileCode,
                              QStringLiteral("Cannot create %1: %2").arg(QDir::toNativeSeparators(path), reasonOf(r)));
    AVChannelLayout layout = State::stereoOrMono(channels);
    const AVCodec *aac = avcodec_find_encoder_by_name("aac");
    const ConversionResult opened =
        fragmented ? state->encoder.open(aac, AV_SAMPLE_FMT_FLTP, sampleRate, layout, bitRate, state->muxer,
                                         state->control)
                   : state->encoder.open(aac, AV_SAMPLE_FMT_FLTP, sampleRate, layout, bitRate, *state->plain,
                                         state->control);
    av_channel_layout_uninit(&layout);
    if (!opened.ok())
        return cannotConfigure;
    if (fragmented) {
        state->fragmentFrames = std::max<qint64>(1, qint64(fragmentSeconds * sampleRate));
        state->syncHandle = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (state->syncHandle < 0)
            return Error::failure(
                domain, cannotCreateFileCode,
                QStringLiteral("Cannot create %1: %2")
                    .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(errno))));
        // A fragmented file starts with an index of no samples; each
        // fragment then carries its own, so what is on disk always reads
        // back.
        r = state->muxer.writeHeader(state->control, "empty_moov+frag_custom+default_base_moof");
    }
    if (!r.ok()) {
        // With the writer's reason (a full disk, say) as a sentence of its own.
        QString reason = reasonOf(r);
        if (!reason.isEmpty()) {
            reason[0] = reason[0].toUpper();
            if (!reason.endsWith(QLatin1Char('.')))
                reason += QLatin1Char('.');
        }
        return Error::failure(domain, 101, (QStringLiteral("Unable to start writing. ") + reason).trimmed());
    }
    // From here on the file is the recording: a later failure keeps what it holds.
    if (fragmented) {
        state->muxer.keepFile();
        state->wholeBytes = avio_tell(state->muxer.context()->pb);
    } else {
        state->plain->keepFile();
    }
    return std::unique_ptr<AacFileWriter>(new AacFileWriter(std::move(state)));
}

AacFileWriter::AacFileWriter(std::unique_ptr<State> state) : d(std::move(state)) {}

AacFileWriter::~AacFileWriter()
{
    finish();
}

std::optional<Error> AacFileWriter::write(const qint16 *interleaved, qint64 frames)
{
    if (d->failure)
        return d->failure;
    if (d->finished)
        return Error::failure(domain, writeFailedCode, QStringLiteral("The recording is already closed."));
    if (frames <= 0)
        return std::nullopt;
    // The resampler takes an int count: hand very long buffers over in parts.
    constexpr qint64 maxPart = 1 << 20;
    for (qint64 done = 0; done < frames;) {
        const int part = int(std::min(maxPart, frames - done));
        const auto *data = reinterpret_cast<const uint8_t *>(interleaved + done * d->channelCount);
        const ConversionResult r =
            d->resampler.convert(&data, part, AV_SAMPLE_FMT_S16, d->rate, d->inputLayout, d->control);
        if (!r.ok()) {
            d->failure = writeFailure(r);
            return d->failure;
        }
        done += part;
        d->frames += part;
        if (d->fragmentFrames > 0 && d->frames - d->fragmentStart >= d->fragmentFrames) {
            d->failure = d->closeFragment();
            if (d->failure)
                return d->failure;
        }
    }
    return std::nullopt;
}

std::optional<Error> AacFileWriter::finish()
{
    if (d->finished)
        return d->failure;
    d->finished = true;
    const bool fragmented = d->fragmentFrames > 0;
    if (d->failure && fragmented) {
        d->keepWholeFragments();
        return d->failure;
    }
    if (d->failure) {
        // Try for a playable file all the same (the file indexes what
        // reached the disk whole); the first failure is the one to report.
        if (d->resampler.flush(d->control).ok())
            d->encoder.finish(d->control);
        d->finishFile();
        return d->failure;
    }
    ConversionResult r = d->resampler.flush(d->control);
    if (r.ok())
        r = d->encoder.finish(d->control);
    if (!r.ok())
        d->failure = writeFailure(r);
    else if (fragmented) // its own fragment, kept should the trailer not fit
        d->failure = d->closeFragment();
    if (!d->failure)
        if (r = d->finishFile(); !r.ok())
            d->failure = writeFailure(r);
    if (d->failure && fragmented)
        d->keepWholeFragments();
    return d->failure;
}

qint64 AacFileWriter::framesWritten() const
{
    return d->frames.load();
}

int AacFileWriter::sampleRate() const
{
    return d->rate;
}

qint64 AacFileWriter::leadingFrames() const
{
    return d->fragmentFrames > 0 ? d->encoder.initialPadding() : 0;
}

int AacFileWriter::channels() const
{
    return d->channelCount;
}

} // namespace velnote
