#pragma once

#include "gui/viewer/TranscriptWindowView.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace velnote
{

class ExportButtons;
class ExportOutcome;
class ExportSource;
class FlowLayout;
class LogsSheet;
class OutputAreaModel;
class SaveDialog;
class TranscriptExporter;
class TranscriptLineView;
class TranscriptWindowHost;
class TranscriptWindowModel;

// The lower part of a single-run screen: search bar, toolbar, the transcript
// list and the logs sheet, over an OutputAreaModel, with the Export menu and
// Copy Output over what the screen exports.
class OutputArea : public QWidget
{
    Q_OBJECT
public:
    // The batch screen's differences.
    struct Options {
        bool clearOutputButton = true;
        // Only for a screen that has a transcript window to open.
        bool openFullViewButton = false;
        QString showLogsTitle = QStringLiteral("Show Logs");
        QString logsTitle = QStringLiteral("Logs");
    };

    explicit OutputArea(OutputAreaModel *model, QWidget *parent = nullptr);
    OutputArea(OutputAreaModel *model, const Options &options, QWidget *parent = nullptr);

    OutputAreaModel *model() const { return m_model; }

    // The Export menu and Copy Output, placed in the toolbar after "Show
    // Logs" and refreshed whenever the shown text changes. `source` and
    // `outcome` must outlive the area.
    ExportButtons *addExportButtons(const ExportSource &source, ExportOutcome &outcome, SaveDialog *dialog);

    // The screen's transcript window over this output: its Copy is the
    // exporter's, its Strip switch the output's, "Open Full View" opens it,
    // its transcript and counts follow the shown text, and `sync` (the rest
    // of the model) runs whenever the shown text or the switch changes.
    // `playback` brings the screen's Play and seek, if any.
    TranscriptWindowHost *attachTranscriptWindow(TranscriptWindowModel *model, const std::function<void()> &sync,
                                                 TranscriptExporter &exporter, TranscriptWindowCallbacks playback,
                                                 QObject *owner);

    TranscriptLineView *transcriptList() const { return m_list; }
    LogsSheet *logsSheet() const { return m_logs; }

signals:
    // "Open Full View": the screen opens or raises its transcript window.
    void openFullViewRequested();

private:
    void refresh();

    OutputAreaModel *m_model;
    QWidget *m_header = nullptr;
    QLineEdit *m_search = nullptr;
    QLabel *m_counter = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QLabel *m_counts = nullptr;
    QPushButton *m_openFullView = nullptr;
    QCheckBox *m_strip = nullptr;
    QPushButton *m_showLogs = nullptr;
    FlowLayout *m_toolbar = nullptr;
    TranscriptLineView *m_list = nullptr;
    LogsSheet *m_logs = nullptr;
};

} // namespace velnote
