#pragma once

#include "core/RecordingJournal.h"
#include "media/recording/LiveMix.h"
#include "media/recording/MeetingPlatform.h"
#include "media/recording/TrackTimeline.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velnote
{

// The files of one meeting recording: the system-audio file and the optional
// microphone file with their writers. The capture threads write into them;
// once the captures have stopped, finish() completes them and makes the
// final recording, on a background thread.
class MeetingFiles
{
public:
    struct Track {
        QString path;
        std::unique_ptr<SampleWriter> writer;
        int channels = 2;
        std::atomic<qint64> frames{0}; // what the server sent, without the silence between
        TrackTimeline timeline;        // capture thread, then finish()
        // What the capture thread told last, for the stop to judge whether
        // audio that sounded before it is still on its way.
        std::atomic<qint64> reached{0}; // where the track's written audio ends
        CaptureDelivery delivery;
        // Stretches of the line its audio is left out of (the microphone
        // switched off), in order; the last one may be open to the end.
        std::mutex silencedMutex;
        std::vector<ClockSpan> silenced;
        std::vector<ClockSpan> silencedSpans()
        {
            std::lock_guard lock(silencedMutex);
            return silenced;
        }
    };

    struct Result {
        // What plays: the final recording, or a track when the final file
        // could not be written; empty when nothing was kept.
        QString outputPath;
        std::optional<QString> error; // for the user
        RecordingJournal journal;     // the note that the recording is under way, held
        // Why the recording stopped short when a write failed (while
        // recording, at Stop, or as its files were completed), told as a
        // failure while recording is ("Recording stopped: …").
        std::optional<QString> writeFailure;
        // The microphone plays but could not be mixed into `outputPath`: its
        // tracks and note stay, and a later start makes the mix.
        bool micPending = false;
    };

    ~MeetingFiles();

    // Capture thread: places the samples on the recording's time line where
    // `timing` puts them (no samples: time passes); what it places inside a
    // pause is left out, and everything after a failure.
    // The first failing write gives the text to report, later ones nothing.
    std::optional<QString> take(Track &track, const qint16 *samples, qint64 frames, const CaptureTiming &timing);
    // Both tracks leave the paused time out alike.
    void setPaused(bool paused);
    // From now on `track` holds silence whatever its source delivers, or
    // again what it delivers; gives where now lies on the line (GUI thread).
    qint64 setSilenced(Track &track, bool silenced);
    // Once the captures have stopped: each track written up to the stop.
    std::optional<Error> completeTracks();
    // The recording stopped, its captures still hand over what sounded
    // before the stop (GUI thread); then they end, and finish() goes on.
    void holdFinish();
    void releaseFinish();
    // True for the first failure only.
    bool markFailed() { return !failed.exchange(true); }

    // Completes both files and writes the final recording at `finalPath`
    // (finishMeetingTracks); a track of this recording that holds nothing
    // that plays is removed. Blocks (disk, mixing): call it on a background
    // thread, after the captures have stopped.
    Result finish(const QString &finalPath, const MeetingPlatform &platform, const std::atomic_bool *cancel = nullptr);

    // Made while recording when the platform has a writer for it; outlives
    // the tracks' writers, which hand it what they write.
    std::unique_ptr<LiveMix> liveMix;
    std::unique_ptr<Track> system;
    std::unique_ptr<Track> mic;
    std::atomic_bool paused{false};
    std::atomic_bool failed{false};
    std::atomic_bool writeFailed{false};
    RecordingJournal journal;
    // Both tracks start when the recording starts and keep its time.
    RecordingClock clock;

private:
    // The first failure of the recording, when it is a write's: its text
    // for the user, kept for finish(); none when another came first.
    std::optional<QString> noteWriteFailure(const Error &failure);
    Result finishTracks(const QString &finalPath, const MeetingPlatform &platform, const std::atomic_bool *cancel);
    // Removes this recording's tracks that hold nothing that plays, except
    // `outputPath`.
    void removeSilentTracks(const QString &outputPath, const MeetingPlatform &platform);

    std::mutex m_captureMutex;
    std::condition_variable m_capturesEnded;
    bool m_capturing = false;
    std::mutex m_failureMutex;
    std::optional<QString> m_writeFailure;
};

// Makes the final recording at `finalPath` from the tracks of a meeting, each
// used only when it plays: both mixed; the system audio alone turned into the
// final file; the microphone alone when the system audio holds nothing that
// plays. When the final file cannot be written, the playing track itself is
// the result. Never removes a track. Blocking. A complete `mixedPath` (the
// mix made while recording, a plain M4A) becomes the final file instead of
// mixing: renamed, or copied where that fails.
// What was made is noted in the recording's note at `journalPath` (the mix
// made while recording before it takes the final name), so a later start
// hands it on; a microphone left to mix later is promised only when that
// note holds it, else the user is told where its track stays. No note
// (`journalPath` empty, or given up on with `cancel`): nothing is promised.
MeetingFiles::Result finishMeetingTracks(const QString &systemPath, const QString &micPath, const QString &finalPath,
                                         const MeetingPlatform &platform, const std::atomic_bool *cancel = nullptr,
                                         const QString &mixedPath = QString(),
                                         const QString &journalPath = QString());

// One meeting recording from start to stop: its captures (the default
// output's monitor, and the microphone when asked) and its files. Each
// recording is an object of its own, so a recording still being finished
// never shares a writer or a file name with the next one. GUI thread.
class MeetingRecording : public QObject
{
    Q_OBJECT
public:
    static inline const QString mixFailedMessage =
        QStringLiteral("Could not mix microphone audio. System audio only was captured.");
    // The microphone's track is whole but the mix failed (`reason`, such as
    // a full disk): what the recording holds until a later start mixes it.
    static QString micNotMixedMessage(const QString &reason);
    // The same without a note for a later start to mix it by: where the
    // microphone's track stays.
    static QString micNotMixedStaysMessage(const QString &reason, const QString &micPath);
    static inline const QString micUnavailablePrefix =
        QStringLiteral("Microphone capture unavailable. Recording system audio only. ");
    static inline const QString micStoppedPrefix =
        QStringLiteral("Microphone capture stopped. Recording system audio only. ");
    static inline const QString micOnlyMessage =
        QStringLiteral("The system audio could not be kept. The recording holds the microphone only.");
    static inline const QString nothingKeptMessage =
        QStringLiteral("The recording could not be kept: none of its audio can be played.");
    static inline const QString nothingRecordedMessage =
        QStringLiteral("Nothing was recorded: the recording was stopped before any audio arrived.");

    MeetingRecording(MeetingPlatform platform, bool includeMic, QObject *parent = nullptr);
    ~MeetingRecording() override;

    // Creates the files and starts the captures; reports started() or
    // startFailed(), never both, after start() has returned.
    // What the history is to file the recording under should a later start
    // have to finish it; before start().
    void setLabels(const RecordingLabels &labels) { m_labels = labels; }
    void start();
    // Neither file holds what sounded while paused, even what reaches the
    // capture only after the recording has resumed.
    void setPaused(bool paused);
    bool isPaused() const { return m_files->paused.load(); }
    // Seconds since the start, pauses left out: the length of both tracks.
    double recordedSeconds() const;
    // The microphone has a track in this recording: it was asked for and
    // its file could be made.
    bool hasMicTrack() const { return m_files->mic != nullptr; }
    // Off: the microphone's track is silent from now on, by where its
    // stream places its audio; the stream closes once what sounded before
    // has arrived (a source that hands its audio over in blocks holds up to
    // a block back). On again: heard from now on, on the stream still
    // closing or on a new one. Only with a track.
    void setMicIncluded(bool included);
    // Its audio reaches the track now.
    bool isMicRecorded() const { return m_micCapture && !m_micPending && m_micIncluded; }
    QString systemPath() const { return m_files->system ? m_files->system->path : QString(); }
    // Why this recording has no note, as started() told it; none when it has one.
    const std::optional<QString> &unprotectedWarning() const { return m_unprotected; }

    // Ends both captures; the files are then finished with
    // MeetingFiles::finish. Once. `awaitDelivery`: the captures go on for a
    // moment, until what sounded before the stop has arrived (a source that
    // hands its audio over in blocks holds up to a block back) or could not
    // have; finish() waits for that.
    std::shared_ptr<MeetingFiles> stop(bool awaitDelivery = true);

    // What the user reads when a running recording broke down.
    static QString stoppedMessage(const QString &reason, bool kept);

    // "meeting-system-<UUID>.m4a" and "meeting-mic-<UUID>.wav" in the
    // temporary folder.
    static QString newSystemPath();
    static QString newMicPath();

signals:
    // Recording: with the text to show when the microphone could not start,
    // or the recording is not protected against a crash.
    void started(const std::optional<QString> &warning);
    void startFailed(const QString &message);
    // A write or a capture broke while recording; reported once. `reason`
    // completes "Recording stopped: …"; whether anything was kept is known
    // only once the files are finished (stoppedMessage()).
    void failed(const QString &reason);
    // The microphone went away (or could not be opened again) while
    // recording: the recording goes on without it. `message` is the user's.
    void micLost(const QString &message);
    // The microphone, opened again while recording, is heard.
    void micResumed();

private:
    std::unique_ptr<CaptureStream> openCapture(MeetingFiles::Track &track, const QString &device,
                                               const QString &streamName);
    void systemReady();
    void systemFailed(const QString &reason);
    void micReady();
    void micFailed(const QString &reason);
    void openMic();
    void dropMic(const QString &reason);
    void reportStarted();
    void reportFailure(const QString &message);
    void endCapture(std::unique_ptr<CaptureStream> &capture);
    void endCaptures();
    void closeMicOnceDelivered();

    MeetingPlatform m_platform;
    // Held while the meeting records: an output the capture moves to (a
    // new default) renders in short blocks already, and is heard at once.
    std::shared_ptr<const void> m_standby;
    bool m_includeMic;
    RecordingLabels m_labels;
    std::shared_ptr<MeetingFiles> m_files;
    std::unique_ptr<CaptureStream> m_systemCapture;
    std::unique_ptr<CaptureStream> m_micCapture;
    bool m_systemReady = false;
    bool m_micPending = false;
    bool m_micIncluded = true;
    bool m_isRunning = false;
    bool m_isOver = false;
    std::optional<QString> m_micWarning;
    // Why the recording has no note: told when it starts.
    std::optional<QString> m_unprotected;
    // The microphone switched off: its stream runs on until what sounded
    // before `m_micOffAt` has arrived.
    QTimer m_micClosing;
    QElapsedTimer m_micClosingFor;
    qint64 m_micOffAt = 0;
};

} // namespace velnote
