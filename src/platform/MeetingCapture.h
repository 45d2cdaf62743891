#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace velnote
{

// Why a meeting capture could not start or ended on its own.
enum class MeetingCaptureFailure {
    serverNotRunning, // nothing answers where the sound server should be
    accessDenied,     // the server refused this client
    notAnswering,     // no stream within the start time-out
    noSource,         // no such source (or no output to take the monitor of)
    sourceLost,       // the source went away while recording
    lost,             // the server went away while recording
    other,            // the library's own text says why
};

// The text the user reads for a failure; `monitor` tells the capture of the
// sound output from the microphone's.
QString meetingCaptureFailureText(MeetingCaptureFailure failure, bool monitor, const QString &detail = {});

// Records one PulseAudio source (a monitor such as "@DEFAULT_MONITOR@", or a
// microphone) as interleaved 16-bit samples with small fragments, on a thread
// of its own. Lives on the GUI thread: start() returns at once and reports
// ready() or failed() there. The chunk handler runs on the capture thread;
// once stop() has returned it is never called again. Several run at once.
class MeetingCapture : public QObject
{
    Q_OBJECT
public:
    struct Options {
        QString device; // empty: the default source
        int sampleRate = 44100;
        int channels = 2;
        int fragmentMilliseconds = 20;
        int startTimeoutMilliseconds = 5000;
        QString streamName = QStringLiteral("Meeting");
    };
    using ChunkHandler = std::function<void(const char *data, qsizetype bytes)>;

    MeetingCapture(Options options, ChunkHandler handler, QObject *parent = nullptr);
    ~MeetingCapture() override;

    void start();
    void stop();

signals:
    void ready();
    void failed(const QString &reason);

private:
    struct Shared;
    void report(MeetingCaptureFailure failure, const QString &detail);

    Options m_options;
    std::shared_ptr<Shared> m_shared;
    bool m_started = false;
    bool m_isOver = false;
};

} // namespace velnote
