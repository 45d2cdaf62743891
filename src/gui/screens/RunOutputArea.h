#pragma once

#include "core/HistorySaving.h"
#include "core/TranscriptTypes.h"
#include "desktop/export/TranscriptExporter.h"
#include "gui/screens/OutputArea.h"

#include <functional>

namespace velnote
{

class ExportButtons;
class SaveDialog;
class TranscriptionRun;
class TranscriptWindowHost;
class TranscriptWindowModel;

// The output of a screen with one run (file, microphone, meeting): the
// output area over the run, its Export menu and Copy Output, the transcript
// window that follows the shown text, and what the history keeps of the
// finished run. The screen brings only what differs: the file the exports
// are named after, the window's Play and seek, and the playback it shows.
class RunOutputArea : public OutputArea, private ExportSource, private ExportOutcome
{
    Q_OBJECT
public:
    struct Screen {
        // The file the exports are named after; empty when there is none.
        std::function<QString()> nameSource;
        // The name base without one; "transcript" when not given.
        std::function<QString()> baseNameWithoutSource;
        SaveDialog *exportDialog = nullptr; // the Export menu's; the screen keeps it
        // The window's Play and seek; none: they do nothing.
        TranscriptWindowCallbacks playback;
        // Copies the screen's playback (available, playing, position,
        // length) into the window's model.
        std::function<void(TranscriptWindowModel &)> showPlayback;
    };

    RunOutputArea(TranscriptionRun *run, Screen screen, QWidget *parent = nullptr);

    ExportButtons *exportButtons() const { return m_export; }
    TranscriptWindowModel *transcriptWindowModel() const { return m_windowModel; }
    TranscriptWindowHost *transcriptWindowHost() const { return m_window; }

    // The timed lines of the shown text, kept up to date by the run as its
    // output grows: no parse per call.
    QList<TranscriptWindowSegment> windowSegments() const;
    // The segments and the screen's playback into the window's model.
    void updateTranscriptWindowModel();
    // What the history keeps of the run: the shown text, the raw output and
    // the Strip switch.
    HistoryRunOutput historyOutput() const;

private:
    QString outputText() const override;
    QList<TranscriptSegment> segments() const override;
    QString defaultNameSource() const override;
    QString baseNameWithoutSource() const override;
    void setStatus(const QString &status) override;
    void setError(const std::optional<QString> &error) override;

    TranscriptionRun *m_run;
    Screen m_screen;
    TranscriptWindowModel *m_windowModel = nullptr;
    ExportButtons *m_export = nullptr;
    TranscriptWindowHost *m_window = nullptr;
};

} // namespace velnote
