/*
 * Runs one screen's transcription. startTranscription checks the inputs and, depending on the
 * policy, prepares the audio on a background thread before or inside the run.
 * startTranscriptionRun resets the run fields, and dispatchRun runs the recogniser in the
 * background. The background blocks never touch the run directly: they post lambdas through
 * RunStep that call appendOutput, finishTranscription or one of the fail methods. Live output
 * flows into the tracker, and the state's rawOutput and transcript are copies taken from it. The
 * converted temporary file is removed when a run ends, when output is cleared while idle, before a
 * new preparation, and on destruction.
 */
#include "core/TranscriptionRun.h"

#include "core/RunStep.h"
#include "core/Threading.h"

#include <QFile>

namespace velnote
{

// Preparation gets its own background block. The remaining settings keep their defaults: the error
// clears at run start and on Clear Output, and the command line is printed.
RunPolicy RunPolicy::file()
{
    RunPolicy p;
    p.missingSourceMessage = QStringLiteral("Please choose an audio file first.");
    p.preparation = Preparation::beforeRun;
    return p;
}

// Preparation happens inside the run's block, so startTranscription goes straight to
// startTranscriptionRun with the unprepared source.
RunPolicy RunPolicy::microphone()
{
    RunPolicy p;
    p.missingSourceMessage = QStringLiteral("Please record audio first.");
    p.preparation = Preparation::insideRun;
    return p;
}

// An error survives both a new run start and Clear Output, and the recogniser is not asked to
// print its command line.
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

// The progress clock is a lambda that reads m_clock on each call, so a clock installed later with
// setClock also drives the progress.
RunControls::RunControls(QObject *parent)
    : QObject(parent), m_progress([this] { return m_clock(); }), m_stopFlag(std::make_shared<std::atomic_bool>(false)),
      m_clock([] { return QDateTime::currentDateTime(); })
{
}

// Unlike stopTranscription, this sets no stopping state, status or signal. It only raises the
// current flag and ends a child if there is one.
void RunControls::abandonRun()
{
    m_stopFlag->store(true);
    if (const ActiveProcess &process = editableRunState().activeProcess)
        process->terminate();
}

void RunControls::takeProgress()
{
    TranscriptionRunState &state = editableRunState();
    state.progress = m_progress.progress;
    state.etaText = m_progress.etaText;
    state.totalDuration = m_progress.totalDuration;
    state.transcriptionStart = m_progress.transcriptionStart;
}

// RunStep calls this once the child exists.
void RunControls::takeProcess(const ActiveProcess &process)
{
    TranscriptionRunState &state = editableRunState();
    state.activeProcess = process;
    // Stop came before the child did: it must not run on unseen.
    if (state.isStopping)
        process->terminate();
    emit stateChanged();
}

// Only an active run can be stopped. During a file-screen preparation isTranscribing is still
// false, so the call returns without doing anything.
void RunControls::stopTranscription()
{
    TranscriptionRunState &state = editableRunState();
    if (!state.isTranscribing || state.isStopping)
        return;
    state.isStopping = true;
    m_stopFlag->store(true);
    state.status = QStringLiteral("Stopping…");
    // If the child does not exist yet, takeProcess terminates it on arrival because isStopping is
    // already set.
    if (state.activeProcess)
        state.activeProcess->terminate();
    emit stateChanged();
}

void RunControls::setStatus(const QString &status)
{
    editableRunState().status = status;
    emit stateChanged();
}

void RunControls::setError(const std::optional<QString> &error)
{
    editableRunState().error = error;
    emit stateChanged();
}

TranscriptionRun::TranscriptionRun(RunPolicy policy, std::shared_ptr<TranscriptionBackend> backend, QObject *parent)
    : RunControls(parent), m_policy(std::move(policy)), m_backend(std::move(backend))
{
}

TranscriptionRun::~TranscriptionRun()
{
    abandonRun();
    // The app is quitting: the converted file goes with it (a recogniser
    // still reading it keeps it open until it ends).
    cleanupTemporaryFiles();
}

// For example, " EN " becomes "en", while "" or "   " becomes "auto".
QString languageArgument(const QString &language)
{
    const QString trimmed = language.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("auto") : trimmed.toLower();
}

// Leaving early when the code is unchanged avoids a stateChanged for nothing.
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
    // The snapshot's language stays empty here; startTranscriptionRun fills it once the run
    // begins.
    m_snapshot = RunSnapshot{*inputs.source, *inputs.modelFile, inputs.modelName, {}};

    // These are copied into locals so the background lambda captures values rather than this.
    const QString source = *inputs.source;
    const RunPolicy::Preparation preparation = m_policy.preparation;
    switch (preparation) {
    case RunPolicy::Preparation::insideRun:
        cleanupTemporaryFiles();
        startTranscriptionRun(source);
        return true;
    // isTranscribing stays false until the prepared run starts; isPreparing alone makes the run
    // busy meanwhile.
    case RunPolicy::Preparation::beforeRun:
        m_state.status = QStringLiteral("Preparing file…");
        m_isPreparing = true;
        // The previous run's file goes here, on this thread, so it can never
        // race Clear Output.
        cleanupTemporaryFiles();
        break;
    // isTranscribing is set at once, so the run is busy and Stop is accepted while converting.
    case RunPolicy::Preparation::meetingWav:
        m_state.isTranscribing = true;
        m_state.status = QStringLiteral("Converting…");
        m_state.progress.reset();
        m_state.etaText = QStringLiteral("Estimating…");
        break;
    }
    emit stateChanged();
    const RunStep step(*this, m_backend);
    runInBackground([step, source, preparation] {
        const Expected<QString> prepared =
            preparation == RunPolicy::Preparation::meetingWav
                ? step.backend().convertMeetingRecording(source, step.preparationSink())
                : step.backend().prepareAudio(source, preparation, step.preparationSink());
        // On success the run starts with the prepared file. A meeting failure goes to
        // failPreparation, and any other failure goes to failConversion.
        step.post<TranscriptionRun>([prepared, preparation](TranscriptionRun &run) {
            if (prepared)
                run.startTranscriptionRun(*prepared);
            else if (preparation == RunPolicy::Preparation::meetingWav)
                run.failPreparation(prepared.error());
            else
                run.failConversion(prepared.error());
        });
    });
    return true;
}

void TranscriptionRun::startTranscriptionRun(const QString &audio)
{
    // The argument is computed once and used for the snapshot, the request and the finish, so all
    // three carry the same code even if the language changes mid-run.
    const QString language = languageArgument();
    m_isPreparing = false;
    m_state.isTranscribing = true;
    m_state.transcript.clear();
    m_state.rawOutput.clear();
    if (m_policy.runStartClearsError)
        m_state.error.reset();
    m_state.status = QStringLiteral("Preparing…");
    m_tracker.clear();
    // The tracker and progress restart empty, so a previous run's output and estimate don't leak
    // in.
    m_progress.startRun();
    takeProgress();
    m_state.isStopping = false;
    m_state.activeProcess.reset();
    // The earlier run's background reader keeps the old flag, so raising this one cannot stop it.
    renewStopFlag();
    m_snapshot.language = language;
    emit outputChanged();
    emit stateChanged();
    dispatchRun(audio, language);
}

void TranscriptionRun::dispatchRun(const QString &audio, const QString &language)
{
    const RunStep step(*this, m_backend);
    // This is evaluated on the GUI thread and captured by value, together with the request built
    // from the snapshot.
    const bool prepareInside = m_policy.preparation == RunPolicy::Preparation::insideRun;
    const TranscriptionBackend::RunRequest request{audio, m_snapshot.modelFile, language, m_policy.printsCommandLine};
    runInBackground([step, prepareInside, request, language] {
        TranscriptionBackend::RunRequest whisper = request;
        if (prepareInside) {
            const Expected<QString> prepared = step.backend().prepareAudio(
                request.audioPath, RunPolicy::Preparation::insideRun, step.preparationSink());
            // A failed microphone preparation ends here. failConversion clears the isTranscribing
            // that startTranscriptionRun set.
            if (!prepared) {
                step.post<TranscriptionRun>(
                    [error = prepared.error()](TranscriptionRun &run) { run.failConversion(error); });
                return;
            }
            whisper.audioPath = *prepared;
        }
        const Expected<QString> result =
            step.runWhisper<TranscriptionRun>(whisper, [](TranscriptionRun &run, const QString &more, bool restarted) {
                run.appendOutput(more, restarted);
            });
        // The language is posted along with the result, so finishTranscription reports the code
        // this run used.
        step.post<TranscriptionRun>([result, language](TranscriptionRun &run) {
            if (result)
                run.finishTranscription(*result, language);
            else
                run.failTranscription(result.error());
        });
    });
}

void TranscriptionRun::rememberConvertedFile(const QString &file)
{
    m_state.tempConvertedURL = file;
    emit stateChanged();
}

// After the change, the state's texts share the tracker's data again until the next call.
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

void TranscriptionRun::applyOutput(const QString &output)
{
    changeOutput([&output](WhisperOutputTracker &tracker) { tracker.update(output); });
    m_progress.updateProgress(m_tracker);
    takeProgress();
    emit outputChanged();
    emit stateChanged();
}

// A restart empties the tracker first, so "more" is then the whole output.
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

// This emits nothing; each caller emits after it. Ending a run also removes the converted file.
void TranscriptionRun::endRun()
{
    m_isPreparing = false;
    m_state.isTranscribing = false;
    m_state.isStopping = false;
    m_state.activeProcess.reset();
    cleanupTemporaryFiles();
}

// The status and progress are final before endRun and the signals, so handlers of finished see a
// completed, idle run.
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
    // Once Stop was pressed, any failure counts as a cancellation, and an existing error is left
    // as it is.
    if (error.isCancellation() || m_state.isStopping) {
        m_state.status = QStringLiteral("Cancelled");
    } else {
        m_state.error = error.description;
        m_state.status.clear();
    }
    endRun();
    emit stateChanged();
}

// This does not remove a remembered converted file; a later start, clear or destruction does.
void TranscriptionRun::failConversion(const Error &error)
{
    m_isPreparing = false;
    // Only insideRun set isTranscribing before preparing, so only that case needs to clear it
    // here.
    if (m_policy.preparation == RunPolicy::Preparation::insideRun) {
        m_state.error = error.description;
        m_state.status.clear();
        m_state.isTranscribing = false;
    } else {
        // The preparation's own texts, when it posted them, stay.
        if (!m_state.error)
            m_state.error = error.description;
        if (m_state.status.isEmpty())
            m_state.status = QStringLiteral("Conversion failed.");
    }
    emit stateChanged();
}

// The meeting path set isTranscribing in startTranscription, so it is cleared here along with any
// converted file.
void TranscriptionRun::failPreparation(const Error &error)
{
    m_state.error = error.description;
    m_state.status.clear();
    m_state.isTranscribing = false;
    cleanupTemporaryFiles();
    emit stateChanged();
}

void TranscriptionRun::clearOutput()
{
    m_state.transcript.clear();
    m_state.rawOutput.clear();
    // While busy, only the shown texts are emptied; the run fields and the tracker are kept.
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
    // The meeting policy keeps its error across Clear Output.
    if (m_policy.clearOutputClearsError)
        m_state.error.reset();
    cleanupTemporaryFiles();
    emit outputChanged();
    emit stateChanged();
}

QList<TranscriptSegment> TranscriptionRun::segments(bool stripDashes) const
{
    // An emptied rawOutput during a run hides the tracker's segments until the next delivery
    // refills it.
    return m_state.rawOutput.isEmpty() ? QList<TranscriptSegment>() : m_tracker.segments(stripDashes);
}

QList<TranscriptWindowSegment> TranscriptionRun::windowSegments(bool stripDashes) const
{
    return m_state.rawOutput.isEmpty() ? QList<TranscriptWindowSegment>() : m_tracker.windowSegments(stripDashes);
}

void TranscriptionRun::clearError()
{
    // Leaving early when there is no error avoids a stateChanged for nothing.
    if (!m_state.error)
        return;
    m_state.error.reset();
    emit stateChanged();
}

void TranscriptionRun::withdrawFromError(const QString &warning)
{
    if (!m_state.error || !m_state.error->contains(warning))
        return;
    // The warnings a start gives are sentences joined by a space.
    const QString rest =
        QString(*m_state.error).remove(warning).replace(QStringLiteral("  "), QStringLiteral(" ")).trimmed();
    if (rest.isEmpty())
        clearError();
    else
        setError(rest);
}

// rawOutput and the tracker are left alone, so segments() still shows the last run's lines.
void TranscriptionRun::resetForNewSource()
{
    m_state.transcript.clear();
    m_state.status.clear();
    m_state.error.reset();
    emit outputChanged();
    emit stateChanged();
}

void TranscriptionRun::cleanupTemporaryFiles()
{
    // When no file is remembered there is nothing to do. Otherwise the path is forgotten after
    // removal, so a second call does nothing.
    if (!m_state.tempConvertedURL)
        return;
    QFile::remove(*m_state.tempConvertedURL);
    m_state.tempConvertedURL.reset();
}

} // namespace velnote
