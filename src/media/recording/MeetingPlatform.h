#pragma once

#include "core/Error.h"
#include "media/audio/CaptureTiming.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velnote
{

// What a meeting recording needs of the platform, behind small interfaces so
// tests can swap any piece: sound-server capture, the two file writers and
// the mixer. desktopMeetingPlatform() gives the real ones (libpulse, FFmpeg).

struct CaptureRequest {
    QString device; // a source name, "@DEFAULT_MONITOR@", or empty for the default source
    int sampleRate = 44100;
    int channels = 2;
    QString streamName; // what the server lists for this stream
};

// One capture of a sound-server source. Lives on the GUI thread: start()
// returns at once and reports through ready() or failed(); a running capture
// that breaks (server or source gone) reports failed() too. The chunk handler
// runs on the capture's own thread; after stop() returns it never runs again.
// Each chunk comes with when it sounded by the server's timing. The handler
// is also called without samples (null, 0) every so often, telling whether
// the source sends nothing (suspended), so the recording can tell time passing.
class CaptureStream : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start() = 0;
    virtual void stop() = 0;

signals:
    void ready();
    // `reason` is a readable text completing "Could not start recording: …".
    void failed(const QString &reason);
};

// Interleaved 16-bit samples, on the capture's thread.
using ChunkHandler = std::function<void(const qint16 *samples, qint64 frames, const CaptureTiming &timing)>;
using CaptureFactory = std::function<std::unique_ptr<CaptureStream>(const CaptureRequest &, ChunkHandler)>;

// A file that takes interleaved 16-bit samples; every write is checked.
class SampleWriter
{
public:
    virtual ~SampleWriter() = default;
    virtual std::optional<Error> write(const qint16 *samples, qint64 frames) = 0;
    // Completes the file; idempotent.
    virtual std::optional<Error> finish() = 0;
    virtual qint64 framesWritten() const = 0;
    // Frames the file plays before the first one written (an encoder's
    // priming that the container does not hide).
    virtual qint64 leadingFrames() const { return 0; }
};
using WriterFactory = std::function<Expected<std::unique_ptr<SampleWriter>>(const QString &path)>;

// Mixes the system file and the microphone file into `output` (blocking);
// with an empty system path the microphone alone makes the recording.
using MixFunction = std::function<std::optional<Error>(const QString &systemPath, const QString &micPath,
                                                       const QString &output, const std::atomic_bool *cancel)>;
// Turns the system file as written while recording into the final recording
// at `output` (blocking).
using KeepFunction =
    std::function<std::optional<Error>(const QString &systemPath, const QString &output, const std::atomic_bool *cancel)>;
// Whether a file holds audio that plays (blocking, quick).
using PlayableCheck = std::function<bool(const QString &path)>;

struct MeetingPlatform {
    CaptureFactory capture;
    // AAC in M4A, 44100 Hz stereo, written in fragments so that what is on
    // disk plays at any moment.
    WriterFactory systemWriter;
    WriterFactory micWriter; // 16-bit WAV, 44100 Hz mono, its header kept current
    // The mix made while recording, in the final file's own form (AAC in a
    // plain M4A): Stop only gives it the final name, or copies its packets
    // where it cannot. None: the tracks are mixed at Stop.
    WriterFactory mixWriter;
    MixFunction mix;
    KeepFunction keep;
    PlayableCheck isPlayable;
    // The monotonic clock the tracks keep time by; the machine's when empty.
    std::function<std::chrono::nanoseconds()> clock;
    // What is captured: the default output's monitor, and the default source.
    QString systemDevice = QStringLiteral("@DEFAULT_MONITOR@");
    QString micDevice;
    // Keeps the outputs ready to be recorded from the moment a capture
    // starts, for as long as what it gives is held: while the meeting screen
    // is shown and while a meeting records (desktopOutputStandby for the
    // app). None: nothing is kept ready.
    std::function<std::shared_ptr<const void>()> standby;
};

MeetingPlatform desktopMeetingPlatform();
// What keeps the desktop's outputs ready to be recorded, for `standby`: one
// standby for all who hold it, there from the first hold to the last
// release. GUI thread.
std::function<std::shared_ptr<const void>()> desktopOutputStandby();

} // namespace velnote
