#pragma once

#include "core/BatchRun.h"
#include "core/HistorySaving.h"
#include "desktop/export/TranscriptExporter.h"
#include "gui/ScreenLifecycle.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QListWidget;
class QMenu;
class QMimeData;
class QPushButton;
class QToolButton;

namespace velnote
{

class ExportButtons;
class FittedLabel;
class ModelChoice;
class ModelsSettingsViewModel;
class OpenFileDialog;
class OutputArea;
class OutputAreaModel;
class SaveDialog;
class TranscriptionSection;
class TranscriptWindowHost;
class TranscriptWindowModel;

// Transcribe many picked or dropped files one after the other, with one
// result row per file and the selected row's output below.
class BatchProcessingView : public QWidget, public ScreenLifecycle, private ExportSource, private ExportOutcome
{
    Q_OBJECT
public:
    // All given (app/DesktopServices gives the desktop's), except that
    // `models` may stand in for `modelsViewModel`.
    struct Services {
        std::shared_ptr<TranscriptionBackend> backend;
        std::shared_ptr<OpenFileDialog> openDialog;
        std::shared_ptr<SaveDialog> saveDialog; // the export's
        // The downloaded models to choose from; a choice of its own when
        // `models` is given (owned by the screen).
        ModelsSettingsViewModel *modelsViewModel = nullptr;
        ModelChoice *models = nullptr;
        // Export All's folder.
        std::function<std::optional<QString>()> chooseExportFolder;
        // Saves one finished file.
        std::function<void(const HistoryRunSnapshot &, const HistoryRunOutput &)> saveToHistory;
        std::function<QDateTime()> clock;
    };

    explicit BatchProcessingView(Services services, QWidget *parent = nullptr);

    void handleAppear() override;

    BatchRun *run() const { return m_run; }
    ModelChoice *models() const { return m_models; }
    OutputAreaModel *output() const { return m_output; }
    const QStringList &selectedFileURLs() const { return m_selectedFileURLs; }
    TranscriptWindowModel *transcriptWindowModel() const { return m_transcriptWindowModel; }
    TranscriptWindowHost *transcriptWindowHost() const { return m_transcriptWindow; }

    static bool transcribeEnabled(bool isTranscribing, bool hasFiles, bool hasModelFile)
    {
        return !isTranscribing && hasFiles && hasModelFile;
    }
    // "3 files ready", then up to five names and "…and <n> more".
    static QString countText(int count);

    void chooseFiles();
    void clearFiles();
    void clearAll();
    void addFiles(const QStringList &files);
    // Accepts the audio and video items of a drop; false when none fits or a
    // batch runs.
    bool handleFilesDrop(const QMimeData &mime);
    void startTranscription();
    void exportAll(ExportFormat format);
    void openTranscriptWindow();
    void updateTranscriptWindowModel();

private:
    void build();
    QWidget *buildResults();
    void refresh();
    void refreshResults(bool selectedRowChanged);
    void resetOutputs();
    void addDroppedFile(const QString &file);
    void saveFile(const HistoryRunSnapshot &run, int index);

    // What the export block exports: the selected result.
    QString outputText() const override;
    QList<TranscriptSegment> segments() const override;
    QString defaultNameSource() const override;
    QString builderText() const override;
    QString nothingToExportMessage(const ExportFormatInfo &info) const override;
    bool canCopy() const override;
    void setStatus(const QString &status) override;
    void setError(const std::optional<QString> &error) override;

    Services m_services;
    BatchRun *m_run = nullptr;
    ModelChoice *m_models = nullptr;
    OutputAreaModel *m_output = nullptr;
    TranscriptionSection *m_section = nullptr;
    QStringList m_selectedFileURLs;

    QLabel *m_countText = nullptr;
    QList<FittedLabel *> m_fileNames;
    QLabel *m_moreFiles = nullptr;
    QPushButton *m_chooseFiles = nullptr;
    QPushButton *m_clearFiles = nullptr;

    QWidget *m_results = nullptr;
    QToolButton *m_exportAll = nullptr;
    QMenu *m_exportAllMenu = nullptr;
    QPushButton *m_clearAll = nullptr;
    QListWidget *m_resultList = nullptr;
    QLabel *m_noSelection = nullptr;
    QWidget *m_pane = nullptr;
    FittedLabel *m_paneName = nullptr;
    QLabel *m_paneStatus = nullptr;
    QLabel *m_paneError = nullptr;
    OutputArea *m_outputArea = nullptr;
    ExportButtons *m_export = nullptr;
    TranscriptWindowModel *m_transcriptWindowModel = nullptr;
    TranscriptWindowHost *m_transcriptWindow = nullptr;
    bool m_updatingList = false;
};

} // namespace velnote
