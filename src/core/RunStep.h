#pragma once

#include "core/TranscriptionRun.h"

#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

namespace velnote
{

// The background half of a run, the same for the single-run screens and the
// batch: a preparation's texts and converted files reach the screen, the
// recogniser's child reaches Stop (and is ended at once when Stop came first),
// and its output reaches the screen through an OutputRelay. Made on the GUI
// thread when the run starts and copied into its background job. What it
// hands the screen runs on the GUI thread, and is dropped once the screen has
// gone.
class RunStep
{
public:
    RunStep(RunControls &run, std::shared_ptr<TranscriptionBackend> backend);

    TranscriptionBackend &backend() const { return *m_backend; }
    // Where a preparation reports: the screen's status and error, and each
    // file it converted.
    const TranscriptionBackend::PreparationSink &preparationSink() const { return m_sink; }
    // Stop was pressed for this run (or the screen has gone).
    bool stopRequested() const { return m_stopFlag->load(); }

    // Runs the recogniser on this thread until its child has exited. What the
    // output gains reaches `show` on the GUI thread, the last of it before
    // this returns.
    template <class Run>
    Expected<QString> runWhisper(const TranscriptionBackend::RunRequest &request,
                                 std::function<void(Run &, const QString &appended, bool restarted)> show) const
    {
        return runRecogniser(request,
                             [show = std::move(show)](RunControls &run, const QString &appended, bool restarted) {
                                 show(as<Run>(run), appended, restarted);
                             });
    }

    // Runs `work` on the GUI thread: at once when called there (a preparation
    // may report from it, and a post would fall behind later ones), else
    // posted.
    template <class Run> void post(std::function<void(Run &)> work) const
    {
        postToRun([work = std::move(work)](RunControls &run) { work(as<Run>(run)); });
    }

private:
    using Show = std::function<void(RunControls &, const QString &, bool)>;

    template <class Run> static Run &as(RunControls &run)
    {
        Q_ASSERT(qobject_cast<Run *>(&run));
        return static_cast<Run &>(run);
    }
    Expected<QString> runRecogniser(const TranscriptionBackend::RunRequest &request, Show show) const;
    void postToRun(std::function<void(RunControls &)> work) const;

    QPointer<RunControls> m_run;
    std::shared_ptr<TranscriptionBackend> m_backend;
    std::shared_ptr<std::atomic_bool> m_stopFlag;
    TranscriptionBackend::PreparationSink m_sink;
};

} // namespace velnote
