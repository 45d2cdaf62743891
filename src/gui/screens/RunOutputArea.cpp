/*
 * Binds an output area to one transcription run. It creates the area's model over the run, the
 * export buttons and the transcript window, and it answers the export's questions from the run and
 * from the screen's callbacks. The model's Strip switch decides which segments the window, the
 * exports and the history receive.
 */
#include "gui/screens/RunOutputArea.h"

#include "core/TranscriptionRun.h"
#include "core/viewer/TranscriptWindowModel.h"
#include "gui/export/ExportButtons.h"
#include "gui/screens/OutputAreaModel.h"
#include "gui/viewer/TranscriptWindowHost.h"

namespace velnote
{

namespace
{

OutputArea::Options runOptions()
{
    OutputArea::Options options;
    options.openFullViewButton = true;
    return options;
}

} // namespace

RunOutputArea::RunOutputArea(TranscriptionRun *run, Screen screen, QWidget *parent)
    : OutputArea(new OutputAreaModel(run), runOptions(), parent), m_run(run), m_screen(std::move(screen))
{
    // The model is created without a parent in the initializer; parenting it here ties its
    // lifetime to this widget.
    model()->setParent(this);
    m_windowModel = new TranscriptWindowModel(this);
    m_export = addExportButtons(*this, *this, m_screen.exportDialog);
    // The window is given updateTranscriptWindowModel as its way to refresh its model with
    // segments and playback.
    m_window = attachTranscriptWindow(
        m_windowModel, [this] { updateTranscriptWindowModel(); }, m_export->exporter(), m_screen.playback, this);
}

QList<TranscriptWindowSegment> RunOutputArea::windowSegments() const
{
    return m_run->windowSegments(model()->stripDashes());
}

void RunOutputArea::updateTranscriptWindowModel()
{
    m_windowModel->setSegments(windowSegments());
    if (m_screen.showPlayback)
        m_screen.showPlayback(*m_windowModel);
}

HistoryRunOutput RunOutputArea::historyOutput() const
{
    return HistoryRunOutput{model()->outputText(), m_run->state().rawOutput, model()->stripDashes()};
}

QString RunOutputArea::outputText() const
{
    return model()->outputText();
}

QList<TranscriptSegment> RunOutputArea::segments() const
{
    return m_run->segments(model()->stripDashes());
}

QString RunOutputArea::defaultNameSource() const
{
    return m_screen.nameSource ? m_screen.nameSource() : QString();
}

QString RunOutputArea::baseNameWithoutSource() const
{
    // Falls back to ExportSource's own base name when the screen supplies none.
    return m_screen.baseNameWithoutSource ? m_screen.baseNameWithoutSource() : ExportSource::baseNameWithoutSource();
}

void RunOutputArea::setStatus(const QString &status)
{
    m_run->setStatus(status);
}

void RunOutputArea::setError(const std::optional<QString> &error)
{
    // Passing no error clears the run's error instead of keeping the last one.
    if (error)
        m_run->setError(*error);
    else
        m_run->clearError();
}

} // namespace velnote
