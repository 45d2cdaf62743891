#pragma once

#include <QDeadlineTimer>
#include <QString>

#include <atomic>

namespace velnote
{

// When a conversion must give up: at its deadline, or as soon as the cancel
// flag (optional, owned by the caller) is set. The converter checks both while
// it reads and between packets, so nothing keeps running after either.
struct ConversionControl {
    QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever);
    const std::atomic_bool *cancel = nullptr;

    bool isCancelled() const { return cancel && cancel->load(); }
    bool isTimedOut() const { return deadline.hasExpired(); }
};

// How a conversion ended. Every outcome but `ok` leaves no output file behind.
struct ConversionResult {
    enum class Status {
        ok,
        unreadableInput,     // missing, empty or not a media file
        noAudioTrack,        // a media file without any audio stream
        cannotReadAudio,     // no decoder for the track, or it cannot be set up
        cannotCreateOutput,  // the output file cannot be created
        cannotPrepareOutput, // encoder or container refused the output format
        failed,              // a read, decode or write error on the way
        timedOut,
        cancelled,
    };

    Status status = Status::ok;
    int code = 0;   // the library's error code, when there is one
    QString detail; // the library's text for it

    bool ok() const { return status == Status::ok; }
    static ConversionResult success() { return {}; }
};

// Media decoding and encoding. The app's implementation is FFmpeg's
// (media/audio/FfmpegMediaConverter.h); tests may swap in fakes. Every call is
// blocking and may run on any thread; nothing is shared between calls.
class MediaConverter
{
public:
    virtual ~MediaConverter() = default;

    // The first audio track (file order) of `input` as a 16 kHz mono signed
    // 16-bit little-endian WAV file at `output` (plain 44-byte header).
    virtual ConversionResult convertToWav(const QString &input, const QString &output,
                                          const ConversionControl &control) = 0;

    // The first audio track of `input` into an M4A file at `output`: AAC is
    // copied as it is, anything else is encoded to AAC.
    virtual ConversionResult extractAudioToM4a(const QString &input, const QString &output,
                                               const ConversionControl &control) = 0;

    // The file's length in seconds; 0 when it is unknown, not finite or the
    // file cannot be read.
    virtual double probeDuration(const QString &input, const ConversionControl &control) = 0;
};

} // namespace velnote
