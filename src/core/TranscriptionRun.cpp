#include "core/TranscriptionRun.h"

#include "core/OutputRelay.h"
#include "core/Threading.h"

#include <QFile>
#include <QPointer>

namespace velnote
{

namespace
{

// Runs `work` on the GUI thread: at once when already there (the caller may
// itself be a post, which must not be queued behind later ones), else posted.
void onMainThread(std::function<void()> work)
{
    if (isMainThread())
        work();
    else
        postToMainThread(std::move(work));
}

} // namespace

RunPolicy RunPolicy::file()
{
    RunPolicy p;
    p.missingSourceMessage = QStringLiteral("Please choose an audio file first.");
    p.preparation = Preparation::beforeRun;
    return p;
}

RunPolicy RunPolicy::microphone()
{
    RunPolicy p;
    p.missingSourceMessage = QStringLiteral("Please record audio first.");
    p.preparation = Preparation::insideRun;
    return p;
}

RunPolicy RunPolicy::meeting()
{
    RunPolicy p;
    p.missingSourceMessage = QStringLiteral("Please record audio first.");
    p.preparation = Preparation::meetingWav;
    p.runStartClearsError = false;
    p.clearOutputClearsError = false;
    p.printsCommandLine = false;
    return p;
}

TranscriptionRun::TranscriptionRun(RunPolicy policy, std::shared_ptr<TranscriptionBackend> backend, QObject *parent)
    : RunControls(parent), m_policy(std::move(policy)), m_backend(std::move(backend)),
      m_clock([] { return QDateTime::currentDateTime(); }), m_progress([this] { return m_clock(); }),
      m_stopFlag(std::make_shared<std::atomic_bool>(false))
{
}

TranscriptionRun::~TranscriptionRun()
{
    // A run still going on when the screen goes away is told to stop; its
    // posts are dropped with this object.
    m_stopFlag->store(true);
    if (m_state.activeProcess)
        m_state.activeProcess->terminate();
    // The app is quitting: the converted file goes with it (a recogniser
    // still reading it keeps it open until it ends).
    cleanupTemporaryFiles();
}

QString languageArgument(const QString &language)
{
    const QString trimmed = language.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("auto") : trimmed.toLower();
}

void RunControls::setLanguage(const QString &code)
{
    TranscriptionRunState &state = editableRunState();
    if (state.language == code)
        return;
    state.language = code;
    emit stateChanged();
}

bool TranscriptionRun::startTranscription(const Inputs &inputs)
{
    // A second press while a file is prepared or a run is active would start a
    // second recogniser on the same state.
    if (isBusy())
        return false;
    if (!inputs.source) {
        setError(m_policy.missingSourceMessage);
        return false;
    }
    if (!inputs.modelFile) {
        setError(QStringLiteral("Please select a downloaded model."));
        return false;
    }
    m_snapshot = RunSnapshot{*inputs.source, *inputs.modelFile, inputs.modelName, {}};

    const QString source = *inputs.source;
    QPointer<TranscriptionRun> self(this);
    auto backend = m_backend;
    auto sink = preparationSink();
    switch (m_policy.preparation) {
    case RunPolicy::Preparation::beforeRun:
        m_state.status = QStringLiteral("Preparing file…");
        m_isPreparing = true;
        // The previous run's file goes here, on this thread, so it can never
        // race Clear Output.
        cleanupTemporaryFiles();
        emit stateChanged();
        runInBackground([self, backend, sink, source] {
            const std::optional<QString> prepared =
                backend->prepareAudio(source, RunPolicy::Preparation::beforeRun, sink);
            postToMainThread([self, prepared] {
                if (!self)
                    return;
                if (prepared)
                    self->startTranscriptionRun(*prepared);
                else
                    self->failConversion();
            });
        });
        return true;
    case RunPolicy::Preparation::insideRun:
        cleanupTemporaryFiles();
        startTranscriptionRun(source);
        return true;
    case RunPolicy::Preparation::meetingWav:
        m_state.isTranscribing = true;
        m_state.status = QStringLiteral("Converting…");
        m_state.progress.reset();
        m_state.etaText = QStringLiteral("Estimating…");
        emit stateChanged();
        runInBackground([self, backend, sink, source] {
            Expected<QString> converted = backend->convertMeetingRecording(source, sink);
            postToMainThread([self, converted] {
                if (!self)
                    return;
                if (converted)
                    self->startTranscriptionRun(*converted);
                else
                    self->failPreparation(converted.error());
            });
        });
        return true;
    }
    return false;
}

void TranscriptionRun::startTranscriptionRun(const QString &audio)
{
    const QString language = languageArgument();
    m_isPreparing = false;
    m_state.isTranscribing = true;
    m_state.transcript.clear();
    m_state.rawOutput.clear();
    if (m_policy.runStartClearsError)
        m_state.error.reset();
    m_state.status = QStringLiteral("Preparing…");
    m_tracker.clear();
    m_progress.startRun();
    takeProgress();
    m_state.isStopping = false;
    m_state.activeProcess.reset();
    // A fresh flag per run: a late reader of the last run keeps its own.
    m_stopFlag = std::make_shared<std::atomic_bool>(false);
    m_snapshot.language = language;
    emit outputChanged();
    emit stateChanged();
    dispatchRun(audio, language);
}

void TranscriptionRun::dispatchRun(const QString &audio, const QString &language)
{
    QPointer<TranscriptionRun> self(this);
    auto backend = m_backend;
    auto stopFlag = m_stopFlag;
    auto sink = preparationSink();
    const bool prepareInside = m_policy.preparation == RunPolicy::Preparation::insideRun;
    const TranscriptionBackend::RunRequest request{audio, m_snapshot.modelFile, language, m_policy.printsCommandLine};
    runInBackground([=] {
        TranscriptionBackend::RunRequest run = request;
        if (prepareInside) {
            const std::optional<QString> prepared =
                backend->prepareAudio(audio, RunPolicy::Preparation::insideRun, sink);
            if (!prepared) {
                postToMainThread([self] {
                    if (self)
                        self->failConversion();
                });
                return;
            }
            run.audioPath = *prepared;
        }
        const auto relay = OutputRelay::create([self](const QString &more, bool restarted) {
            if (self)
                self->appendOutput(more, restarted);
        });
        const auto deliver = [relay](const QString &output) { relay->offer(output); };
        const auto setActiveProcess = [self](ActiveProcess process) {
            onMainThread([self, process] {
                if (!self)
                    return;
                self->m_state.activeProcess = process;
                // Stop came before the child did: it must not run on unseen.
                if (self->m_state.isStopping)
                    process->terminate();
                emit self->stateChanged();
            });
        };
        Expected<QString> result = backend->runWhisper(run, *stopFlag, deliver, setActiveProcess);
        relay->flush();
        postToMainThread([self, result, language] {
            if (!self)
                return;
            if (result)
                self->finishTranscription(*result, language);
            else
                self->failTranscription(result.error());
        });
    });
}

TranscriptionBackend::PreparationSink TranscriptionRun::preparationSink()
{
    QPointer<TranscriptionRun> self(this);
    TranscriptionBackend::PreparationSink sink;
    sink.postStatus = [self](const QString &text) {
        onMainThread([self, text] {
            if (self)
                self->setStatus(text);
        });
    };
    sink.postError = [self](const QString &text) {
        onMainThread([self, text] {
            if (self)
                self->setError(text);
        });
    };
    sink.rememberConvertedFile = [self](const QString &file) {
        onMainThread([self, file] {
            if (!self)
                return;
            self->m_state.tempConvertedURL = file;
            emit self->stateChanged();
        });
    };
    return sink;
}

void TranscriptionRun::changeOutput(const std::function<void(WhisperOutputTracker &)> &change)
{
    // The state's copies go first: the tracker's texts are its own again and
    // grow in place instead of being copied whole.
    m_state.rawOutput = QString();
    m_state.transcript = QString();
    change(m_tracker);
    m_state.rawOutput = m_tracker.output();
    m_state.transcript = m_tracker.transcriptText();
}

void TranscriptionRun::takeProgress()
{
    m_state.progress = m_progress.progress;
    m_state.etaText = m_progress.etaText;
    m_state.totalDuration = m_progress.totalDuration;
    m_state.transcriptionStart = m_progress.transcriptionStart;
}

void TranscriptionRun::applyOutput(const QString &output)
{
    changeOutput([&output](WhisperOutputTracker &tracker) { tracker.update(output); });
    m_progress.updateProgress(m_tracker);
    takeProgress();
    emit outputChanged();
    emit stateChanged();
}

void TranscriptionRun::appendOutput(const QString &more, bool restarted)
{
    changeOutput([&](WhisperOutputTracker &tracker) {
        if (restarted)
            tracker.clear();
        tracker.append(more);
    });
    m_progress.updateProgress(m_tracker);
    takeProgress();
    emit outputChanged();
    emit stateChanged();
}

void TranscriptionRun::endRun()
{
    m_isPreparing = false;
    m_state.isTranscribing = false;
    m_state.isStopping = false;
    m_state.activeProcess.reset();
    cleanupTemporaryFiles();
}

void TranscriptionRun::finishTranscription(const QString &output, const QString &language)
{
    changeOutput([&output](WhisperOutputTracker &tracker) { tracker.update(output); });
    m_state.status = QStringLiteral("Done");
    m_progress.finish();
    takeProgress();
    endRun();
    emit outputChanged();
    emit stateChanged();
    RunSnapshot snapshot = m_snapshot;
    snapshot.language = language;
    emit finished(snapshot);
}

void TranscriptionRun::failTranscription(const Error &error)
{
    if (error.isCancellation() || m_state.isStopping) {
        m_state.status = QStringLiteral("Cancelled");
    } else {
        m_state.error = error.description;
        m_state.status.clear();
    }
    endRun();
    emit stateChanged();
}

void TranscriptionRun::failConversion()
{
    m_isPreparing = false;
    if (m_policy.preparation == RunPolicy::Preparation::insideRun) {
        m_state.error = QStringLiteral("Could not convert file to audio for transcription.");
        m_state.status.clear();
        m_state.isTranscribing = false;
    } else {
        if (!m_state.error)
            m_state.error = QStringLiteral("Could not convert file to audio for transcription.");
        if (m_state.status.isEmpty())
            m_state.status = QStringLiteral("Conversion failed.");
    }
    emit stateChanged();
}

void TranscriptionRun::failPreparation(const Error &error)
{
    m_state.error = error.description;
    m_state.status.clear();
    m_state.isTranscribing = false;
    cleanupTemporaryFiles();
    emit stateChanged();
}

bool requestStop(TranscriptionRunState &state, std::atomic_bool &stopFlag)
{
    if (!state.isTranscribing || state.isStopping)
        return false;
    state.isStopping = true;
    stopFlag.store(true);
    state.status = QStringLiteral("Stopping…");
    if (state.activeProcess)
        state.activeProcess->terminate();
    return true;
}

void TranscriptionRun::stopTranscription()
{
    if (requestStop(m_state, *m_stopFlag))
        emit stateChanged();
}

void TranscriptionRun::clearOutput()
{
    m_state.transcript.clear();
    m_state.rawOutput.clear();
    if (isBusy()) {
        // Only what is shown goes: Stop must still reach the process, and the
        // recogniser may be reading the temporary file. The tracker keeps the
        // output, which the next delivery shows again whole.
        emit outputChanged();
        return;
    }
    m_tracker.clear();
    m_progress.clear();
    takeProgress();
    m_state.isStopping = false;
    m_state.activeProcess.reset();
    m_state.status.clear();
    if (m_policy.clearOutputClearsError)
        m_state.error.reset();
    cleanupTemporaryFiles();
    emit outputChanged();
    emit stateChanged();
}

QList<TranscriptSegment> TranscriptionRun::segments(bool stripDashes) const
{
    return m_state.rawOutput.isEmpty() ? QList<TranscriptSegment>() : m_tracker.segments(stripDashes);
}

QList<TranscriptWindowSegment> TranscriptionRun::windowSegments(bool stripDashes) const
{
    return m_state.rawOutput.isEmpty() ? QList<TranscriptWindowSegment>() : m_tracker.windowSegments(stripDashes);
}

void TranscriptionRun::clearError()
{
    if (!m_state.error)
        return;
    m_state.error.reset();
    emit stateChanged();
}

void TranscriptionRun::resetForNewSource()
{
    m_state.transcript.clear();
    m_state.status.clear();
    m_state.error.reset();
    emit outputChanged();
    emit stateChanged();
}

void TranscriptionRun::setStatus(const QString &status)
{
    m_state.status = status;
    emit stateChanged();
}

void TranscriptionRun::setError(const QString &error)
{
    m_state.error = error;
    emit stateChanged();
}

void TranscriptionRun::cleanupTemporaryFiles()
{
    if (!m_state.tempConvertedURL)
        return;
    QFile::remove(*m_state.tempConvertedURL);
    m_state.tempConvertedURL.reset();
}

} // namespace velnote
