#pragma once

#include "core/HistorySaving.h"
#include "core/RecordingJournal.h"
#include "media/audio/AudioRecorder.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace velnote
{

// The microphone screen's takes, one after another: opening the capture,
// the take's file, its clock and meter, pause and stop, what happens when
// the capture breaks, and the hand-over of every finished take to the
// history. Widget-free; the screen composes it and draws its state. GUI
// thread.
class MicrophoneTake : public QObject
{
    Q_OBJECT
public:
    // What the history files a take under, read when the take stops.
    struct Labels {
        std::optional<QString> modelName;
        QString language;
    };

    struct Services {
        // Adds the bare entry of a finished take and tells how that ended
        // (HistoryAddDone), at once or later.
        std::function<void(const QString &path, const QString &modelName, const QString &language,
                           HistoryAddDone done)>
            addTake;
        // Whether the history holds its own copy of the take at `path`, so
        // the take itself may go.
        std::function<bool(const QString &path)> historyHoldsTake;
        std::function<Labels()> labels;
        // A recorder for each take; required.
        AudioRecorderFactory makeRecorder;
    };

    // Stops the program when `services` has no recorder maker.
    explicit MicrophoneTake(Services services, QObject *parent = nullptr);
    ~MicrophoneTake() override;

    // Opens a new take. The previous take and the output stay until audio
    // flows, so a start that fails loses nothing: started() or
    // errorOccurred() follows, after this has returned.
    void start();
    void pause();
    void resume();
    // Ends the open take and hands it to the history once its file is
    // complete: what sounded up to now that the microphone still holds back
    // is waited for first (isFinishing(), then stopped()). With `discard`
    // it is dropped from the screen instead, at once.
    void stop(bool discard);
    // `path`, a take finished elsewhere (a recovery, which handed it to the
    // history), becomes the current take when there is none and none is
    // being made.
    void adoptTake(const QString &path);
    // The screen goes away: a start under way is given up, an open take
    // stops and is kept, at once (a take finishing too).
    void end();
    // The 0.15 s clock and meter step.
    void tick();

    bool isStarting() const { return m_startingRecorder != nullptr; }
    bool isRecording() const { return m_isRecording; }
    // A stopped take waits for the last of its audio; not yet whole.
    bool isFinishing() const { return m_finishingRecorder != nullptr; }
    bool isPaused() const { return m_isPaused; }
    float inputLevel() const { return m_inputLevel; }
    double recordingDuration() const { return m_recordingDuration; }
    // The current take: the file Transcribe, Play and Save use.
    const std::optional<QString> &selectedFileURL() const { return m_selectedFileURL; }

    QString recordingSubtitle() const;
    QString levelCaption() const;

    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

signals:
    // A new take runs; the previous one is gone from the screen.
    void started();
    // selectedFileURL() is another file, or none.
    void selectedFileChanged();
    // An open take is about to stop: nothing may play it meanwhile.
    void aboutToStop();
    // The take that stopped is whole (or dropped).
    void stopped();
    void statusChanged(const QString &status);
    void errorOccurred(const QString &message);
    // A warning errorOccurred() gave no longer holds (the take it spoke of
    // is safe in the history).
    void warningWithdrawn(const QString &message);
    // Anything the screen shows of the take.
    void changed();

private:
    void takeStarted();
    void takeStartFailed(const QString &reason);
    void takeInterrupted(const QString &reason);
    void takeFinished(const std::optional<QString> &incomplete);
    void completeStop(bool discard, const std::optional<QString> &incomplete);
    void removePreviousTake();
    void setSelectedFileURL(const std::optional<QString> &url);
    void addRecordingToHistory();
    double runningSeconds() const;

    Services m_services;
    std::function<QDateTime()> m_clock;
    std::unique_ptr<AudioRecorder> m_audioRecorder;
    // A take being opened: it becomes m_audioRecorder once audio flows.
    std::unique_ptr<AudioRecorder> m_startingRecorder;
    QString m_startingURL;
    // A stopped take's recorder while the last of its audio arrives.
    std::unique_ptr<AudioRecorder> m_finishingRecorder;
    std::optional<QString> m_selectedFileURL;
    bool m_isRecording = false;
    bool m_isPaused = false;
    float m_inputLevel = 0;
    QTimer *m_recordingTimer = nullptr;
    std::optional<QDateTime> m_recordingStart;
    double m_recordingDuration = 0;
    double m_recordingAccumulated = 0;
    std::optional<QString> m_lastHistoryRecordingPath;
    RecordingJournal m_journal;
    // What the screen was told when the take's recovery note could not be
    // written, until the history holds the take.
    std::optional<QString> m_unprotected;
};

// Minutes, a colon and two-digit seconds: 75.4 s gives "1:15".
QString formatRecordingTime(double seconds);

} // namespace velnote
