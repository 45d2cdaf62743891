/*
 * Assembles the desktop MeetingPlatform. Capture streams are backed by MeetingCapture, system
 * audio goes to an AAC writer at 44100 Hz stereo, the microphone goes to a WAV writer at 44100 Hz
 * mono, and mixMeetingAudio does the final mix. The adapters let the recording use these through
 * CaptureStream and SampleWriter without naming the concrete types.
 */
#include "recording/MeetingPlatform.h"

#include "platform/AacFileWriter.h"
#include "platform/MeetingMixer.h"
#include "platform/MeetingCapture.h"
#include "platform/WavFileWriter.h"

namespace velnote
{

namespace
{

// Owns one MeetingCapture, turns its byte chunks into frame counts and passes its ready and failed
// signals on as the stream's own.
class PulseCaptureStream : public CaptureStream
{
public:
    PulseCaptureStream(const CaptureRequest &request, ChunkHandler handler)
        : m_capture(options(request),
                    [handler = std::move(handler), frameBytes = qsizetype(request.channels) * 2](const char *data,
                                                                                                 qsizetype bytes) {
                        // Runs on the capture thread. Bytes become frames at channels × 2 bytes
                        // each; for stereo, a 3528-byte chunk is 882 frames.
                        handler(reinterpret_cast<const qint16 *>(data), bytes / frameBytes);
                    })
    {
        // Signal-to-signal connections re-emit the capture's outcome, so callers only ever connect
        // to the CaptureStream.
        connect(&m_capture, &MeetingCapture::ready, this, &CaptureStream::ready);
        connect(&m_capture, &MeetingCapture::failed, this, &CaptureStream::failed);
    }

    void start() override { m_capture.start(); }
    void stop() override { m_capture.stop(); }

private:
    // Only device, rate, channels and stream name come from the request; the fragment size and
    // start time-out keep MeetingCapture's defaults of 20 ms and 5000 ms.
    static MeetingCapture::Options options(const CaptureRequest &request)
    {
        MeetingCapture::Options options;
        options.device = request.device;
        options.sampleRate = request.sampleRate;
        options.channels = request.channels;
        options.streamName = request.streamName;
        return options;
    }

    MeetingCapture m_capture;
};

// The writers as the recording sees them.
template <typename Writer>
class WriterAdapter : public SampleWriter
{
public:
    explicit WriterAdapter(std::unique_ptr<Writer> writer) : m_writer(std::move(writer)) {}
    // Calls go straight to the wrapped writer, whose errors and frame count are returned
    // unchanged.
    std::optional<Error> write(const qint16 *samples, qint64 frames) override
    {
        return m_writer->write(samples, frames);
    }
    std::optional<Error> finish() override { return m_writer->finish(); }
    qint64 framesWritten() const override { return m_writer->framesWritten(); }

private:
    std::unique_ptr<Writer> m_writer;
};

// A creation error passes through as it is; a made writer is wrapped so the recording sees it as a
// SampleWriter.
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
    // The system stream is kept at 44100 Hz stereo, which is also the mixer's output format.
    platform.systemWriter = [](const QString &path) { return adapt(AacFileWriter::create(path, 44100, 2)); };
    platform.micWriter = [](const QString &path) { return adapt(WavFileWriter::create(path, 44100, 1)); };
    platform.mix = [](const QString &system, const QString &mic, const QString &output,
                      const std::atomic_bool *cancel) { return mixMeetingAudio(system, mic, output, cancel); };
    return platform;
}

} // namespace velnote
