#pragma once

#include "core/HistorySaving.h"
#include "core/TranscriptProgress.h"
#include "core/TranscriptionRun.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace velnote
{

// The state of one file of a batch.
enum class FileStatus { pending, running, done, failed, cancelled };

// One file of a batch: its transcript (timed lines only), its console output
// and how it went.
struct FileResult {
    QUuid id = QUuid::createUuid();
    QString url;
    QString transcript;
    QString rawOutput;
    FileStatus status = FileStatus::pending;
    std::optional<QString> error;

    bool operator==(const FileResult &) const = default;
};

// The batch screen's run fields: the shared ones plus the batch's own.
// (`tempConvertedURL` of the base stays unused: a batch keeps a list.)
struct BatchRunState : TranscriptionRunState {
    int currentFileIndex = 0;
    int totalFilesCount = 0;
    QStringList tempConvertedURLs;
    QList<FileResult> results;
    std::optional<QUuid> selectedResultID;
};

// Transcribes several files one after the other in one background job, with
// one model and one language, keeping one result per file. The first file
// that cannot be converted or transcribed ends the batch; Stop ends it after
// the file in hand. Lives on the GUI thread; every field changes there.
class ConvertedFiles;

class BatchRun : public RunControls
{
    Q_OBJECT
public:
    struct Inputs {
        QStringList files;
        std::optional<QString> modelFile; // the chosen downloaded model's file
        QString modelName;
    };

    explicit BatchRun(std::shared_ptr<TranscriptionBackend> backend, QObject *parent = nullptr);
    ~BatchRun() override;

    const BatchRunState &state() const { return m_state; }
    const TranscriptionRunState &runState() const override { return m_state; }

    // The result with the selected id, else the first one, else none.
    const FileResult *selectedResult() const;
    void setSelectedResultID(const std::optional<QUuid> &id);

    // "Transcribe Files". Returns false when the press was refused.
    bool startTranscription(const Inputs &inputs);

    // Clears the run fields and deletes the converted files; rows stay.
    void resetRunState(int selectedFileCount);
    // Clear All: when idle, resetRunState and no rows. False while running.
    bool clearAll(int selectedFileCount);
    // After a new pick or drop while idle: like Clear All, but the converted
    // files stay.
    bool resetOutputs(int selectedFileCount);
    // The number of files grew while a batch runs (a late drop).
    void setTotalFilesCount(int count);

    void cleanupTemporaryFiles();

    // "File <d> of <n>: <name>", or none.
    std::optional<QString> currentFileCaption() const;

    // Steps the background job posts; public so tests can drive a batch.
    void startFile(int index, const QString &url);
    void applyFileOutput(int index, const QString &output, const QString &transcript);
    void finishFile(int index, const QString &output, const QString &transcript, const QString &language);
    // The file at `index` cannot be converted: its row fails and the batch ends.
    void failConversion(int index, const QString &url);
    void failFile(int index, const Error &error);
    void finishBatch();

signals:
    // After the rows or the selection changed. `selectedRowChanged` when the
    // selected row's content or the selection itself changed.
    void resultsChanged(bool selectedRowChanged);
    // A file finished without a stop: the screen saves it to the history.
    void fileFinished(const velnote::HistoryRunSnapshot &run, int index);

protected:
    TranscriptionRunState &editableRunState() override { return m_state; }
    void rememberConvertedFile(const QString &file) override { m_state.tempConvertedURLs.append(file); }

private:
    void startTranscriptionRun(const QStringList &files, const QString &modelFile, const QString &language);
    void runBatch(const QStringList &files, const QString &modelFile, const QString &language);
    // The row update rule: change row `index`, select it when nothing is.
    void updateResult(int index, const std::function<void(FileResult &)> &change);
    void endBatch();
    // A live delivery: what the file's output gained, or all of it when it started again.
    void applyRelayedOutput(int index, const QString &more, bool restarted);
    void showFileOutput(int index, const QString &output, const QString &transcript);
    // The run fields of resetRunState, without deleting any file.
    void clearRunFields(int selectedFileCount);

    std::shared_ptr<TranscriptionBackend> m_backend;
    // The output of the file in hand, read only where it grew.
    WhisperOutputTracker m_fileTracker;
    BatchRunState m_state;
    QString m_modelName;
    // The converted files, shared with the background job.
    std::shared_ptr<ConvertedFiles> m_convertedFiles;
};

QString fileStatusLabel(FileStatus status);

} // namespace velnote
