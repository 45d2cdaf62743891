#pragma once

#include "media/audio/CaptureTiming.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

struct pa_timing_info;

namespace velnote
{

// Why a capture could not start or ended on its own.
enum class CaptureFailure {
    none,
    serverNotRunning,   // nothing listens where the sound server should be
    accessDenied,       // the server refused this client
    serverNotAnswering, // connected, but no answer within the start time-out
    noSource,           // the device asked for does not exist
    sourceLost,         // the device went away during the capture
    serverLost,         // the server stopped or dropped the connection during the capture
    other,              // anything else; the library's own text is the reason
};

// The text shown to a person for a failure, completing a sentence such as
// "Could not start recording: …". `monitor` tells a capture of the sound
// output from one of a microphone; `detail` is used for `other` only.
QString captureFailureText(CaptureFailure failure, bool monitor, const QString &detail = {});

// The recording screens' words around such a reason (or a file's failure),
// the same on every screen: "Could not start recording: <reason>",
// "Recording stopped: <reason>. What was recorded until then is kept.", and
// the reason as a sentence of its own where a screen puts it after words of
// its own ("The sound server is not running.").
QString recordingStartFailedText(const QString &reason);
QString recordingStoppedText(const QString &reason);
QString failureSentence(const QString &reason);
// The reason a recording's file could not be written, with the system's.
QString recordingWriteFailureText(const QString &systemReason);

// What a libpulse error code means for a client of the sound server.
CaptureFailure captureFailureFor(int pulseError);

// When the frame at a record stream's read index sounded, by the monotonic
// clock (`now`), from the server's timing `info` of the stream; `realNow` is
// the same moment by the real-time clock, which the server dates its timing
// by. None when the answer is out of reason (a clock set meanwhile).
std::optional<std::chrono::nanoseconds> readFrameSounded(const pa_timing_info &info, double bytesPerSecond,
                                                         std::chrono::nanoseconds now,
                                                         std::chrono::nanoseconds realNow);

// Records one PulseAudio source as 16-bit little-endian integer samples.
//
// Thread rules:
// - The object belongs to the thread that made it (the GUI thread); start(),
//   stop() and the destructor are called there, and its signals
//   are emitted there.
// - Everything that talks to the sound server runs on a thread of the
//   capture's own, so no call here waits on the server: start() returns at
//   once and reports later through ready() or failed().
// - The chunk handler runs on that capture thread, one call at a time, from
//   ready() on until stop() returns; it must not touch GUI objects. stop()
//   waits for a call in progress (so the handler's own data may be released
//   right after stop()), and for nothing else.
// - Several captures may run at once (a monitor and a microphone, say): each
//   has its own thread and connection.
class PulseCapture : public QObject
{
    Q_OBJECT
public:
    struct Options {
        // The library's default server (PULSE_SERVER, client.conf) when empty.
        QString server;
        // Source name; the default source when empty. "@DEFAULT_MONITOR@" or
        // "<sink>.monitor" record what a sink plays. A capture of the default
        // source follows the server to another source when its own goes
        // away; a named one fails instead (sourceLost), unless keepDevice is off.
        // A microphone capture never records the speakers: on a monitor
        // from the start (the default source is one when no microphone is
        // left) it fails with noSource, moved onto one with sourceLost.
        // "@DEFAULT_MONITOR@"
        // follows the default output: when another is picked, the capture
        // moves to its monitor.
        QString device;
        // Off: a capture of a named source may be moved too, by the server
        // when the source goes away or by the user in a mixer.
        bool keepDevice = true;
        int sampleRate = 16000;
        int channels = 1;
        // Size of the chunks the server sends; small keeps a meter lively.
        int fragmentMilliseconds = 50;
        // When set, the handler is also called without data (null, 0) this
        // often once the stream runs, so a consumer sees time pass while the
        // source sends nothing.
        int tickMilliseconds = 0;
        // The stream READY within this, or the start fails.
        int startTimeoutMilliseconds = 2000;
        // Shown in the sound server's list of streams.
        QString streamName = QStringLiteral("Recording");
        // Each chunk comes with when it sounded by the server's timing. After
        // a break in the stream (its start, a move, a suspension, an
        // overflow) the chunk waits for the server's latest timing first.
        bool timed = false;
    };
    // Interleaved samples; `bytes` is a whole number of frames. A tick
    // (tickMilliseconds) comes as null and 0.
    using ChunkHandler = std::function<void(const char *data, qsizetype bytes)>;
    using TimedChunkHandler = std::function<void(const char *data, qsizetype bytes, const CaptureTiming &timing)>;

    PulseCapture(Options options, ChunkHandler handler, QObject *parent = nullptr);
    PulseCapture(Options options, TimedChunkHandler handler, QObject *parent = nullptr);
    ~PulseCapture() override;
    PulseCapture(const PulseCapture &) = delete;
    PulseCapture &operator=(const PulseCapture &) = delete;

    // Connects and opens the stream in the background. Once per object.
    void start();
    // Ends the capture; after it returns the handler is never called again
    // and no signal follows. Harmless when not started or already ended.
    void stop();

    const Options &options() const { return m_options; }
    bool isMonitor() const;
    bool isReady() const { return m_ready; }
    CaptureFailure failure() const { return m_failure; }

signals:
    // The stream runs: chunks are on their way.
    void ready();
    // The start failed, or a running capture ended by itself (source or
    // server gone). The capture is over; `reason` is captureFailureText().
    void failed(const QString &reason);

private:
    struct Shared;
    void handleReady();
    void handleFailure(CaptureFailure failure, const QString &detail);

    Options m_options;
    std::shared_ptr<Shared> m_shared;
    bool m_started = false;
    bool m_ready = false;
    CaptureFailure m_failure = CaptureFailure::none;
};

} // namespace velnote
