#pragma once

#include "core/HistorySaving.h"
#include "core/TranscriptionRun.h"
#include "gui/ScreenLifecycle.h"
#include "gui/screens/RunOutputArea.h"
#include "media/audio/AudioPlayer.h"

#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QMimeData;
class QPushButton;

namespace velnote
{

class ModelChoice;
class MediaConverter;
class ModelsSettingsViewModel;
class OpenFileDialog;
class SaveDialog;
class TranscriptionSection;
class WindowPlayback;

// Transcribe one picked or dropped audio or video file.
class TranscriptFromFileView : public QWidget, public ScreenLifecycle
{
    Q_OBJECT
public:
    // All given (app/DesktopServices gives the desktop's), except that
    // `models` may stand in for `modelsViewModel`.
    struct Services {
        std::shared_ptr<TranscriptionBackend> backend;
        MediaConverter *converter = nullptr; // reads the media's length
        std::shared_ptr<OpenFileDialog> openDialog;
        std::shared_ptr<SaveDialog> saveDialog; // the export's
        // The downloaded models to choose from; a choice of its own when
        // `models` is given (owned by the screen).
        ModelsSettingsViewModel *modelsViewModel = nullptr;
        ModelChoice *models = nullptr;
        // Saves a finished run: what it started with and what it shows.
        std::function<void(const RunSnapshot &, const HistoryRunOutput &)> saveToHistory;
        // The transcript window's player.
        std::function<std::unique_ptr<AudioPlayer>()> makePlayer;
        std::function<QDateTime()> clock;
    };

    explicit TranscriptFromFileView(Services services, QWidget *parent = nullptr);

    void handleAppear() override;

    const std::optional<QString> &selectedFileURL() const { return m_selectedFileURL; }
    TranscriptionRun *run() const { return m_run; }
    ModelChoice *models() const { return m_models; }
    OutputAreaModel *output() const { return m_outputArea->model(); }
    OutputArea *outputArea() const { return m_outputArea; }
    ExportButtons *exportButtons() const { return m_outputArea->exportButtons(); }
    TranscriptWindowModel *transcriptWindowModel() const { return m_outputArea->transcriptWindowModel(); }
    TranscriptWindowHost *transcriptWindowHost() const { return m_outputArea->transcriptWindowHost(); }
    WindowPlayback *windowPlayback() const { return m_playback; }

    static bool transcribeEnabled(bool isTranscribing, bool hasFile, bool hasModelFile)
    {
        return !isTranscribing && hasFile && hasModelFile;
    }

    void chooseFile();
    void selectDroppedFile(const QString &path);

    // The length of the media the screen would play (the selected file, else
    // the converted one), in seconds; 0 while unknown.
    double playbackDuration() const;
    void refreshPlaybackDuration();
    void startTranscription();
    // Copies the segments and playback state into the transcript window's
    // model (its text and counts follow the shown text by themselves).
    void updateTranscriptWindowModel();
    void openTranscriptWindow();
    // Takes the first audio or video item of a drop; false when none fits.
    bool handleFileDrop(const QMimeData &mime);

private:
    void build();
    // The picked file, else the one converted from it.
    std::optional<QString> playbackMedia() const;
    void refresh();
    void saveTranscriptToHistory(const RunSnapshot &snapshot);

    Services m_services;
    TranscriptionRun *m_run = nullptr;
    ModelChoice *m_models = nullptr;
    TranscriptionSection *m_section = nullptr;
    RunOutputArea *m_outputArea = nullptr;
    QWidget *m_dropZone = nullptr;
    QLabel *m_fileName = nullptr;
    QLabel *m_filePath = nullptr;
    QPushButton *m_chooseFile = nullptr;
    std::optional<QString> m_selectedFileURL;
    std::optional<QString> m_probedConvertedFile;
    WindowPlayback *m_playback = nullptr;
};

} // namespace velnote
