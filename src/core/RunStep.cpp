/*
 * Connects a background transcription job to its run screen. Each report from the preparation sink
 * or the recogniser is wrapped so that it runs on the GUI thread against a QPointer to the
 * RunControls. It is dropped if that object has been destroyed by then. Recogniser output passes
 * through an OutputRelay, which is flushed after the backend returns.
 */
#include "core/RunStep.h"

#include "core/OutputRelay.h"
#include "core/Threading.h"

namespace velnote
{

namespace
{

// On the main thread the call runs at once so reports made there keep their order; other threads
// post it. The QPointer is checked when the call runs, not when it is posted.
void onRun(const QPointer<RunControls> &run, std::function<void(RunControls &)> work)
{
    auto call = [run, work = std::move(work)] {
        if (run)
            work(*run);
    };
    if (isMainThread())
        call();
    else
        postToMainThread(std::move(call));
}

} // namespace

RunStep::RunStep(RunControls &run, std::shared_ptr<TranscriptionBackend> backend)
    : m_run(&run), m_backend(std::move(backend)), m_stopFlag(run.m_stopFlag)
{
    const QPointer<RunControls> target = m_run;
    m_sink.postStatus = [target](const QString &text) {
        onRun(target, [text](RunControls &run) { run.setStatus(text); });
    };
    m_sink.postError = [target](const QString &text) {
        onRun(target, [text](RunControls &run) { run.setError(text); });
    };
    m_sink.rememberConvertedFile = [target](const QString &file) {
        onRun(target, [file](RunControls &run) { run.rememberConvertedFile(file); });
    };
}

void RunStep::postToRun(std::function<void(RunControls &)> work) const
{
    onRun(m_run, std::move(work));
}

Expected<QString> RunStep::runRecogniser(const TranscriptionBackend::RunRequest &request, Show show) const
{
    const QPointer<RunControls> target = m_run;
    const auto relay = OutputRelay::create([target, show = std::move(show)](const QString &appended, bool restarted) {
        if (target)
            show(*target, appended, restarted);
    });
    const auto deliver = [relay](const QString &appended) { relay->offer(appended); };
    const auto setActiveProcess = [target](ActiveProcess process) {
        onRun(target, [process](RunControls &run) { run.takeProcess(process); });
    };
    // The child process reaches the run through setActiveProcess, so Stop can act on it, and the
    // shared stop flag is passed by reference for the whole run.
    Expected<QString> result = m_backend->runWhisper(request, *m_stopFlag, deliver, setActiveProcess);
    // Flushing after the backend returns pushes whatever the relay still holds to `show` before
    // the result goes back.
    relay->flush();
    return result;
}

} // namespace velnote
