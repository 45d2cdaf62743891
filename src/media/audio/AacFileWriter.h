#pragma once

#include "core/Error.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace velnote
{

// Encodes interleaved signed 16-bit PCM into AAC in an M4A container with
// FFmpeg's `aac` encoder. Timestamps are counted from the samples written (no
// leading gap, no drift). Every write and the trailer are checked; a failure
// (e.g. ENOSPC) is reported with the system's reason, never taken for success,
// and every later call reports it again. The file stays where it is whatever
// happens after create(): the caller decides what to keep.
// With `fragmentSeconds` above zero the file is written in fragments of about
// that length (an MP4 fragmented in the way live streams are), each flushed
// and synced: a kill, a power cut or a full disk leaves a file that plays up
// to its last fragment (after a failed write, finish() cuts off what is left
// of a fragment that did not fit, so the file decodes to its end). Without,
// it is a plain M4A whose index is written by finish().
// Used from one thread at a time (the capture thread).
//
// Errors, domain "MeetingRecorder": 100 "Cannot configure audio writer." (the
// encoder or the container refuses the settings), 101 "Unable to start
// writing.", 110 the file cannot be created, 111 a write or the trailer failed.
class AacFileWriter
{
public:
    static constexpr int cannotCreateFileCode = 110;
    static constexpr int writeFailedCode = 111;

    static Expected<std::unique_ptr<AacFileWriter>> create(const QString &path, int sampleRate = 44100,
                                                           int channels = 2, int bitRate = 128000,
                                                           double fragmentSeconds = 0);
    // Without finish(): closes what it can, leaves a playable file when possible.
    ~AacFileWriter();
    AacFileWriter(const AacFileWriter &) = delete;
    AacFileWriter &operator=(const AacFileWriter &) = delete;

    std::optional<Error> write(const qint16 *interleaved, qint64 frames);
    // Flushes the encoder, writes the trailer, closes; idempotent.
    std::optional<Error> finish();

    // Frames taken by write(); safe to read from any thread.
    qint64 framesWritten() const;
    // Frames the file plays before the first one written: a fragmented file
    // has no edit list to hide the encoder's priming.
    qint64 leadingFrames() const;
    int sampleRate() const;
    int channels() const;

private:
    struct State;
    explicit AacFileWriter(std::unique_ptr<State> state);

    std::unique_ptr<State> d;
};

} // namespace velnote
