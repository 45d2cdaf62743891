#pragma once

#include "core/Error.h"
#include "core/TranscriptProgress.h"
#include "core/WhisperOutputTracker.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace velnote
{

// A child process a run has started; Stop reaches it through this handle from
// the GUI thread while the run blocks on it elsewhere.
class RunningProcess
{
public:
    virtual ~RunningProcess() = default;
    virtual void terminate() = 0;
};
using ActiveProcess = std::shared_ptr<RunningProcess>;

// The run fields every single-run transcription screen holds.
struct TranscriptionRunState {
    bool isTranscribing = false;
    bool isStopping = false;
    ActiveProcess activeProcess;
    QString rawOutput;
    QString transcript;
    std::optional<double> progress;
    QString etaText;
    std::optional<double> totalDuration;
    std::optional<QDateTime> transcriptionStart;
    QString status;
    std::optional<QString> error;
    QString language = QStringLiteral("auto");
    std::optional<QString> tempConvertedURL;
};

// What a run started with: the history records these, not what the screen
// shows by the time the run ends.
struct RunSnapshot {
    QString source;    // path of the file or recording; empty when there was none
    QString modelFile; // path of the model file handed to the recogniser
    QString modelName; // empty when the chosen model had no name
    QString language;  // the code handed to -l
};

// How the file, microphone and meeting screens differ; the run itself is
// written once.
struct RunPolicy {
    enum class Preparation {
        beforeRun,  // its own background block before the run starts (file screen)
        insideRun,  // inside the run's block, after the run start (microphone screen)
        meetingWav, // convert before the run; a failure is an error value (meeting screen)
    };

    QString missingSourceMessage;
    Preparation preparation = Preparation::beforeRun;
    bool runStartClearsError = true;
    bool clearOutputClearsError = true;
    bool printsCommandLine = true;

    static RunPolicy file();
    static RunPolicy microphone();
    static RunPolicy meeting();
};

// The work behind a run that other parts of the core provide: preparing the
// audio and running the recogniser. Called on a background thread.
class TranscriptionBackend
{
public:
    // The screen-side steps a preparation reports through. Callable from any
    // thread; off the GUI thread they post, keeping the order of the calls.
    struct PreparationSink {
        std::function<void(const QString &)> postStatus;
        std::function<void(const QString &)> postError;
        std::function<void(const QString &)> rememberConvertedFile;
    };
    struct RunRequest {
        QString audioPath;
        QString modelPath;
        QString language;
        bool printCommandLine = true;
    };

    virtual ~TranscriptionBackend() = default;

    // File and microphone screens: the file to hand to the recogniser, or why
    // there is none (the preparation has posted its own texts by then).
    virtual Expected<QString> prepareAudio(const QString &input, RunPolicy::Preparation kind,
                                           const PreparationSink &sink) = 0;
    // Batch screen: one file of a batch, with the batch's status texts.
    virtual Expected<QString> prepareBatchFile(const QString &input, const PreparationSink &sink)
    {
        return prepareAudio(input, RunPolicy::Preparation::beforeRun, sink);
    }
    // Meeting screen: the converted recording, or the conversion's error.
    virtual Expected<QString> convertMeetingRecording(const QString &recording, const PreparationSink &sink) = 0;
    // Blocks until the child has exited. `deliver` gets the text each chunk
    // adds to the output, on a reading thread; `setActiveProcess` is called once the child exists.
    virtual Expected<QString> runWhisper(const RunRequest &request, const std::atomic_bool &isStopping,
                                         const std::function<void(const QString &)> &deliver,
                                         const std::function<void(ActiveProcess)> &setActiveProcess) = 0;
};

// The code handed to -l: trimmed, "auto" when empty, else lower-cased.
QString languageArgument(const QString &language);

// What the transcription section reads of a screen's run and asks of it, and
// what every run keeps alike; the single-run screens and the batch screen
// each provide it.
class RunControls : public QObject
{
    Q_OBJECT
public:
    explicit RunControls(QObject *parent = nullptr);

    virtual const TranscriptionRunState &runState() const = 0;
    // The Stop action: raises the flag the background run reads, shows
    // "Stopping…" and asks the child to end; nothing when there is no run or
    // it is already stopping.
    void stopTranscription();

    // The chosen language as handed to -l.
    QString languageArgument() const { return velnote::languageArgument(runState().language); }
    void setLanguage(const QString &code);
    void setStatus(const QString &status);
    void setError(const std::optional<QString> &error);
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

signals:
    // After any run field other than the output changed.
    void stateChanged();

protected:
    // The same state as runState(), for the fields every run changes alike.
    virtual TranscriptionRunState &editableRunState() = 0;
    // A preparation converted a file: the screen deletes it when done with it.
    virtual void rememberConvertedFile(const QString &file) = 0;

    // A run starts: a fresh stop flag, so a late reader of the last run
    // keeps its own.
    void renewStopFlag() { m_stopFlag = std::make_shared<std::atomic_bool>(false); }
    // The screen goes away: a run still going is told to stop; what it posts
    // is dropped with the screen.
    void abandonRun();
    // The progress fields into the run state.
    void takeProgress();

    TranscriptProgress m_progress;

private:
    friend class RunStep;
    // The run's child exists: Stop reaches it from now on.
    void takeProcess(const ActiveProcess &process);

    // Read by the background run after the child has exited (and by the
    // batch before each file).
    std::shared_ptr<std::atomic_bool> m_stopFlag;
    std::function<QDateTime()> m_clock;
};

// One screen's transcription: input checks, preparation in the background,
// the run start, live output, finish, failure, Stop. Lives on the GUI thread;
// every field changes there.
class TranscriptionRun : public RunControls
{
    Q_OBJECT
public:
    struct Inputs {
        std::optional<QString> source;    // file, take or recording
        std::optional<QString> modelFile; // the chosen downloaded model's file
        QString modelName;
    };

    TranscriptionRun(RunPolicy policy, std::shared_ptr<TranscriptionBackend> backend, QObject *parent = nullptr);
    ~TranscriptionRun() override;

    const TranscriptionRunState &state() const { return m_state; }
    const TranscriptionRunState &runState() const override { return m_state; }
    const RunPolicy &policy() const { return m_policy; }
    // Follows rawOutput: its cleaned text and timed segments.
    const WhisperOutputTracker &outputTracker() const { return m_tracker; }
    // The timed lines of the output as shown. None while Clear Output has
    // emptied it during a run: the tracker keeps that output only for the
    // next delivery, which shows it again whole.
    QList<TranscriptSegment> segments(bool stripDashes) const;
    QList<TranscriptWindowSegment> windowSegments(bool stripDashes) const;

    // True from Transcribe until the prepared run starts (or its preparation fails).
    bool isPreparing() const { return m_isPreparing; }
    // A preparation or a run is under way: a second Transcribe is ignored.
    bool isBusy() const { return m_isPreparing || m_state.isTranscribing; }

    // The Transcribe action. Returns false when the press was refused (inputs or busy).
    bool startTranscription(const Inputs &inputs);

    // The run's part of Clear Output: empties the output and the run fields.
    // During a run it leaves the process and the file being read alone.
    void clearOutput();
    void clearError();
    // A warning the error holds no longer does: the error goes on without
    // that sentence, and goes when nothing else is left of it.
    void withdrawFromError(const QString &warning);
    // A new source was chosen: its transcript, status and error go; the raw
    // output stays, so the last run's text stays on screen.
    void resetForNewSource();
    void cleanupTemporaryFiles();

    // Steps the background blocks post; public so tests can drive a run.
    // A whole output, read again from its start unless it extends the last.
    void applyOutput(const QString &output);
    // A live delivery: what the output gained, or all of it when it started again.
    void appendOutput(const QString &more, bool restarted);
    void finishTranscription(const QString &output, const QString &language);
    void failTranscription(const Error &error);
    // The file or microphone screen's preparation gave no file.
    void failConversion(const Error &error);
    // The meeting screen's conversion failed.
    void failPreparation(const Error &error);

signals:
    // After rawOutput or transcript changed.
    void outputChanged();
    // A run ended successfully; the screen saves it to the history.
    void finished(const velnote::RunSnapshot &snapshot);

protected:
    TranscriptionRunState &editableRunState() override { return m_state; }
    void rememberConvertedFile(const QString &file) override;

private:
    void startTranscriptionRun(const QString &audio);
    void dispatchRun(const QString &audio, const QString &language);
    void endRun();
    // Changes the tracked output, then shows it.
    void changeOutput(const std::function<void(WhisperOutputTracker &)> &change);

    RunPolicy m_policy;
    std::shared_ptr<TranscriptionBackend> m_backend;
    // Owns the output; each delivery adds to it and is read only where new.
    WhisperOutputTracker m_tracker;
    TranscriptionRunState m_state;
    bool m_isPreparing = false;
    RunSnapshot m_snapshot;
};

} // namespace velnote
