#pragma once

#include "core/HistorySaving.h"
#include "media/audio/PlaybackController.h"
#include "media/recording/MeetingPlatform.h"
#include "media/recording/MeetingRecording.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace velnote
{

// The meeting screen's recorder: records what the computer plays, with the
// microphone mixed in when asked, finishes each recording on a background
// thread into "meeting_<stamp>_<id>.m4a", and plays the latest one back.
// GUI thread; every published property announces its change.
class ScreenAudioRecorder : public QObject
{
    Q_OBJECT
public:
    using PlayerFactory = PlaybackController::PlayerFactory;

    explicit ScreenAudioRecorder(MeetingPlatform platform, PlayerFactory makePlayer, QObject *parent = nullptr);
    ~ScreenAudioRecorder() override;

    bool isRecording() const { return m_isRecording; }
    bool isStarting() const { return m_isStarting; }
    bool isPaused() const { return m_isPaused; }
    // A stopped recording is being completed (copied or mixed); a new one
    // cannot start meanwhile.
    bool isFinishing() const { return m_isFinishing; }
    const std::optional<QString> &outputURL() const { return m_outputURL; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    bool isPlaying() const { return m_playback->isPlaying(); }
    bool isPlaybackPaused() const { return m_playback->isPlaybackPaused(); }
    double playbackTime() const { return m_playback->playbackTime(); }
    double playbackDuration() const { return m_playback->playbackDuration(); }
    const PlaybackController &playback() const { return *m_playback; }
    // Seconds of system audio recorded so far, pauses left out.
    double recordedSeconds() const;
    // That the latest recording (or the one under way) is not protected
    // against a crash, as its start told it; none when it is.
    const std::optional<QString> &unprotectedWarning() const { return m_unprotected; }

    // Starts a recording; the outcome arrives later (startFinished()). Does
    // nothing while starting, recording or finishing.
    // `labels`: what a later start files it under, should it have to finish it.
    void startRecording(bool includeMic, const RecordingLabels &labels = {});
    // Stops and finishes the recording in the background; returns at once.
    void stopRecording();
    // Pauses or resumes both the system audio and the microphone.
    void setPaused(bool paused);
    // Leaves the microphone out of the recording being made (or started)
    // from now on, or takes it in again; only a recording with a
    // microphone track (hasMicTrack()) can take it again.
    void setMicIncluded(bool included);
    bool hasMicTrack() const { return m_recording && m_recording->hasMicTrack(); }
    // The microphone's audio reaches the recording now.
    bool isMicRecorded() const { return m_recording && m_recording->isMicRecorded(); }

    // Plays the latest recording; a playback already open keeps its file.
    void togglePlayback();
    void seek(double seconds);
    void stopPlayback();

    // What the history's answer to the add of the latest recording at `path`
    // does: once the history holds it, and no mix is left to make, the
    // recording's note ends. Also when the recorder is gone by then.
    HistoryAddDone historyAddDone(const QString &path) const;

    // Whether a recording finished elsewhere may become the latest one: none
    // is there, and none is being made.
    bool canAdoptRecording() const;
    // `path`, a recording finished elsewhere (a recovery, which keeps its
    // note), becomes the latest one.
    void adoptRecording(const QString &path);

    // Gives up a finish still running (the application is closing and the
    // wait for it has run out): the mix stops, the system file stays.
    void cancelFinishing();

signals:
    void isRecordingChanged(bool isRecording);
    void outputURLChanged();
    void errorMessageChanged(const std::optional<QString> &message);
    void playbackChanged();
    // Any of the other published properties (starting, paused, finishing).
    void stateChanged();
    // isMicRecorded() changed while recording.
    void micChanged();
    // A start has ended, recording or not.
    void startFinished();
    void finishingDone();

private:
    void recordingStarted(const std::optional<QString> &warning);
    void recordingStartFailed(const QString &message);
    void recordingFailed(const QString &message);
    void finished(const MeetingFiles::Result &result);
    void setErrorMessage(const std::optional<QString> &message);
    void setOutputURL(const std::optional<QString> &url);

    MeetingPlatform m_platform;
    MeetingRecording *m_recording = nullptr;
    // Why the running recording stopped by itself; told once it is finished.
    std::optional<QString> m_stopReason;
    std::shared_ptr<std::atomic_bool> m_cancelFinish;

    bool m_isRecording = false;
    bool m_isStarting = false;
    bool m_isPaused = false;
    bool m_isFinishing = false;
    std::optional<QString> m_outputURL;
    // The note of the latest recording, and whether its microphone is still
    // to be mixed in (by a later start).
    RecordingJournal m_outputJournal;
    bool m_outputMixPending = false;
    std::optional<QString> m_unprotected;
    std::optional<QString> m_errorMessage;
    PlaybackController *m_playback = nullptr;
};

} // namespace velnote
