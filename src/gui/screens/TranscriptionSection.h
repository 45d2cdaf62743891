#pragma once

#include "gui/screens/BusyButton.h"
#include "gui/screens/ErrorDisplay.h"

#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

namespace velnote
{

class ProgressTrack;

class ModelChoice;
class RunControls;

// Model and language pickers, the Transcribe button, the status line, the
// error display and the progress row with Stop, over one run and one model
// choice. The screen decides when Transcribe is enabled and what it does.
class TranscriptionSection : public QWidget
{
    Q_OBJECT
public:
    using ErrorStyle = ErrorDisplay::Style;

    TranscriptionSection(RunControls *run, ModelChoice *models, ErrorStyle errorStyle, QWidget *parent = nullptr);

    void setTranscribeEnabled(bool enabled);
    // The batch screen's: the idle label of the Transcribe button, and a
    // caption under the progress bar (none: no caption).
    void setTranscribeTitle(const QString &title);
    void setProgressCaption(std::function<std::optional<QString>()> caption);
    QPushButton *transcribeButton() const { return m_transcribe; }
    // Takes the text the error display shows and puts it on the clipboard.
    void copyError();
    // The screen shows the run's error in a place of its own: the section
    // shows none.
    void leaveErrorToScreen();

signals:
    void transcribeRequested();

private:
    void refresh();
    void refreshModels();

    RunControls *m_run;
    ModelChoice *m_models;
    QWidget *m_modelPickerBox = nullptr;
    QComboBox *m_modelPicker = nullptr;
    QLabel *m_noModels = nullptr;
    QComboBox *m_languagePicker = nullptr;
    BusyButton *m_transcribe = nullptr;
    QLabel *m_status = nullptr;
    ErrorDisplay *m_errorDisplay = nullptr;
    bool m_showsError = true;
    QWidget *m_progressSection = nullptr;
    ProgressTrack *m_progressBar = nullptr;
    QLabel *m_caption = nullptr;
    QString m_transcribeTitle;
    std::function<std::optional<QString>()> m_progressCaption;
    QLabel *m_progressText = nullptr;
    QLabel *m_etaText = nullptr;
    QPushButton *m_stop = nullptr;
    bool m_updatingPickers = false;
};

} // namespace velnote
