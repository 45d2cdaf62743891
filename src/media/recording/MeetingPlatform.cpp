#include "media/recording/MeetingPlatform.h"

#include "media/audio/AacFileWriter.h"
#include "media/audio/MeetingMixer.h"
#include "media/audio/PulseCapture.h"
#include "media/audio/PulseOutputStandby.h"
#include "media/audio/WavWriter.h"

#include <cerrno>
#include <cstring>
#include <limits>

namespace velnote
{

namespace
{

class PulseCaptureStream : public CaptureStream
{
public:
    PulseCaptureStream(const CaptureRequest &request, ChunkHandler handler)
        : m_capture(options(request),
                    PulseCapture::TimedChunkHandler(
                        [handler = std::move(handler), frameBytes = qsizetype(request.channels) * 2](
                            const char *data, qsizetype bytes, const CaptureTiming &timing) {
                            handler(reinterpret_cast<const qint16 *>(data), bytes / frameBytes, timing);
                        }))
    {
        connect(&m_capture, &PulseCapture::ready, this, &CaptureStream::ready);
        connect(&m_capture, &PulseCapture::failed, this, &CaptureStream::failed);
    }

    void start() override { m_capture.start(); }
    void stop() override { m_capture.stop(); }

private:
    static PulseCapture::Options options(const CaptureRequest &request)
    {
        PulseCapture::Options options;
        options.device = request.device;
        // Follows the server when it moves the stream, as a meeting must not
        // end because the output was switched.
        options.keepDevice = false;
        options.sampleRate = request.sampleRate;
        options.channels = request.channels;
        options.fragmentMilliseconds = 20; // a monitor read in larger lumps lags by seconds
        options.tickMilliseconds = 100;    // an idle output sends nothing: time still passes
        options.timed = true;
        options.startTimeoutMilliseconds = 5000;
        options.streamName = request.streamName;
        return options;
    }

    PulseCapture m_capture;
};

// The microphone file: WavWriter, with its failures as errors.
class WavSampleWriter : public SampleWriter
{
public:
    static Expected<std::unique_ptr<SampleWriter>> create(const QString &path, int sampleRate, int channels)
    {
        auto writer = std::make_unique<WavSampleWriter>(sampleRate, channels);
        if (const std::optional<QString> failure = writer->m_writer.open(path))
            return error(EIO, *failure);
        return std::unique_ptr<SampleWriter>(std::move(writer));
    }

    WavSampleWriter(int sampleRate, int channels) : m_writer(sampleRate, channels), m_frameBytes(qint64(channels) * 2) {}

    std::optional<Error> write(const qint16 *samples, qint64 frames) override
    {
        if (!m_writer.isOpen())
            return error(EBADF, QStringLiteral("The file is already complete."));
        if (frames <= 0)
            return std::nullopt;
        // The header's 32-bit sizes end at 4 GiB (about 6.7 hours of mono
        // 44.1 kHz): the take stops there rather than outgrow its header.
        const qint64 bytes = frames * m_frameBytes;
        if (44 + m_writer.dataBytes() + bytes > std::numeric_limits<quint32>::max())
            return error(EFBIG, QString::fromLocal8Bit(std::strerror(EFBIG)));
        if (!m_writer.write(reinterpret_cast<const char *>(samples), bytes))
            return error(EIO, m_writer.errorString());
        return std::nullopt;
    }

    std::optional<Error> finish() override
    {
        if (m_writer.isOpen())
            m_writer.close();
        // A write that failed earlier was reported then; what counts here is
        // whether the file is whole.
        if (!m_writer.isComplete())
            return error(EIO, m_writer.errorString());
        return std::nullopt;
    }

    qint64 framesWritten() const override { return m_writer.dataBytes() / m_frameBytes; }

private:
    static Error error(int code, const QString &description)
    {
        return Error::failure(QStringLiteral("WavWriter"), code, description);
    }

    WavWriter m_writer;
    const qint64 m_frameBytes;
};

// The writers as the recording sees them.
template <typename Writer>
class WriterAdapter : public SampleWriter
{
public:
    explicit WriterAdapter(std::unique_ptr<Writer> writer) : m_writer(std::move(writer)) {}
    std::optional<Error> write(const qint16 *samples, qint64 frames) override
    {
        return m_writer->write(samples, frames);
    }
    std::optional<Error> finish() override { return m_writer->finish(); }
    qint64 framesWritten() const override { return m_writer->framesWritten(); }
    qint64 leadingFrames() const override { return m_writer->leadingFrames(); }

private:
    std::unique_ptr<Writer> m_writer;
};

template <typename Writer>
Expected<std::unique_ptr<SampleWriter>> adapt(Expected<std::unique_ptr<Writer>> made)
{
    if (!made)
        return made.error();
    return std::unique_ptr<SampleWriter>(std::make_unique<WriterAdapter<Writer>>(std::move(made.value())));
}

} // namespace

MeetingPlatform desktopMeetingPlatform()
{
    MeetingPlatform platform;
    platform.capture = [](const CaptureRequest &request, ChunkHandler handler) -> std::unique_ptr<CaptureStream> {
        return std::make_unique<PulseCaptureStream>(request, std::move(handler));
    };
    // Fragments of a second: a crash or a full disk loses at most about that.
    platform.systemWriter = [](const QString &path) {
        return adapt(AacFileWriter::create(path, 44100, 2, 128000, 1.0));
    };
    // Plain, its index written at its end: once finished it is the final
    // recording as it is, and Stop only renames it. A crash leaves it
    // unreadable, and the tracks are mixed again as they always are then.
    platform.mixWriter = [](const QString &path) {
        return adapt(AacFileWriter::create(path, 44100, 2, 128000, 0));
    };
    platform.micWriter = [](const QString &path) { return WavSampleWriter::create(path, 44100, 1); };
    platform.mix = [](const QString &system, const QString &mic, const QString &output,
                      const std::atomic_bool *cancel) { return mixMeetingAudio(system, mic, output, cancel); };
    platform.keep = [](const QString &system, const QString &output, const std::atomic_bool *cancel) {
        return remuxMeetingAudio(system, output, cancel);
    };
    platform.isPlayable = &holdsPlayableAudio;
    return platform;
}

std::function<std::shared_ptr<const void>()> desktopOutputStandby()
{
    auto current = std::make_shared<std::weak_ptr<PulseOutputStandby>>();
    return [current]() -> std::shared_ptr<const void> {
        std::shared_ptr<PulseOutputStandby> standby = current->lock();
        if (!standby) {
            standby = std::make_shared<PulseOutputStandby>(PulseOutputStandby::Options{});
            *current = standby;
        }
        return standby;
    };
}

} // namespace velnote
