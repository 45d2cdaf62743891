/*
 * Runs a batch of transcriptions. startTranscription builds one result row per file, then runBatch
 * hands the whole list to a single background job that prepares and transcribes the files in turn.
 * The job never touches the BatchRun itself: each step is posted back through RunStep to
 * startFile, applyRelayedOutput, finishFile, failConversion, failFile or finishBatch, which update
 * m_state, the progress and the rows and emit stateChanged or resultsChanged. Converted files are
 * held in ConvertedFiles, shared by pointer with the job so it outlives the screen, and may also
 * be listed in m_state.tempConvertedURLs; cleanupTemporaryFiles removes both.
 */
#include "core/BatchRun.h"

#include "core/RunStep.h"
#include "core/Threading.h"
#include "core/TranscriptText.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>

namespace velnote
{

// The WAV files a batch converted. The background job adds each one the
// moment its conversion returns; once the screen has gone (quit mid-run) the
// list is closed, and a file converted after that is removed at once instead
// of being left in the temporary folder.
class ConvertedFiles
{
public:
    void add(const QString &path)
    {
        QMutexLocker lock(&m_mutex);
        if (m_closed)
            QFile::remove(path);
        else
            m_paths.append(path);
    }
    void removeAll()
    {
        QMutexLocker lock(&m_mutex);
        // A file that is already gone is not an error; QFile::remove's result is ignored.
        for (const QString &path : std::as_const(m_paths))
            QFile::remove(path);
        m_paths.clear();
    }
    // removeAll takes the lock itself and QMutex is not recursive, so it runs before the lock here
    // is taken.
    void close()
    {
        removeAll();
        QMutexLocker lock(&m_mutex);
        m_closed = true;
    }

private:
    QMutex m_mutex;
    QStringList m_paths;
    bool m_closed = false;
};

QString fileStatusLabel(FileStatus status)
{
    switch (status) {
    case FileStatus::pending:
        return QStringLiteral("Pending");
    case FileStatus::running:
        return QStringLiteral("Transcribing");
    case FileStatus::done:
        return QStringLiteral("Done");
    case FileStatus::failed:
        return QStringLiteral("Failed");
    case FileStatus::cancelled:
        return QStringLiteral("Cancelled");
    }
    // An out-of-range enum value gives an empty label.
    return QString();
}

BatchRun::BatchRun(std::shared_ptr<TranscriptionBackend> backend, QObject *parent)
    : RunControls(parent), m_backend(std::move(backend)), m_convertedFiles(std::make_shared<ConvertedFiles>())
{
}

BatchRun::~BatchRun()
{
    // A batch still going when the screen goes away stops after its file,
    // and leaves none of its converted files behind.
    abandonRun();
    // Closed rather than only emptied: the background job may still hold the shared list and add a
    // file after this point.
    m_convertedFiles->close();
}

const FileResult *BatchRun::selectedResult() const
{
    // Returns the selected row, or the first row when no id is set or the id matches none; null
    // only for an empty list. The pointer points into m_state.results and is invalid once that
    // list changes.
    if (m_state.results.isEmpty())
        return nullptr;
    if (m_state.selectedResultID) {
        for (const FileResult &result : m_state.results)
            if (result.id == *m_state.selectedResultID)
                return &result;
    }
    return &m_state.results.first();
}

void BatchRun::setSelectedResultID(const std::optional<QUuid> &id)
{
    // An unchanged selection emits nothing.
    if (m_state.selectedResultID == id)
        return;
    m_state.selectedResultID = id;
    emit resultsChanged(true);
}

bool BatchRun::startTranscription(const Inputs &inputs)
{
    // A second start while a batch runs is refused without any message.
    if (m_state.isTranscribing)
        return false;
    if (inputs.files.isEmpty()) {
        setError(QStringLiteral("Please choose at least one audio file first."));
        return false;
    }
    if (!inputs.modelFile) {
        setError(QStringLiteral("Please select a downloaded model."));
        return false;
    }
    // The old rows are replaced, not appended to, and the first new row becomes the selection.
    m_state.results.clear();
    for (const QString &file : inputs.files) {
        FileResult result;
        result.url = file;
        m_state.results.append(result);
    }
    m_state.selectedResultID = m_state.results.first().id;
    m_modelName = inputs.modelName;
    // Clears the last run's fields and removes its leftover converted files before the new rows
    // are announced.
    resetRunState(int(inputs.files.size()));
    emit resultsChanged(true);
    startTranscriptionRun(inputs.files, *inputs.modelFile, languageArgument());
    return true;
}

void BatchRun::resetRunState(int selectedFileCount)
{
    clearRunFields(selectedFileCount);
    // Unlike resetOutputs, this removes files as well.
    cleanupTemporaryFiles();
    emit stateChanged();
}

void BatchRun::clearRunFields(int selectedFileCount)
{
    m_state.transcript.clear();
    m_state.rawOutput.clear();
    m_progress.clear();
    takeProgress();
    m_state.isStopping = false;
    m_state.activeProcess.reset();
    m_state.status.clear();
    m_state.error.reset();
    m_state.currentFileIndex = 0;
    m_state.totalFilesCount = selectedFileCount;
}

bool BatchRun::clearAll(int selectedFileCount)
{
    if (m_state.isTranscribing)
        return false;
    resetRunState(selectedFileCount);
    m_state.results.clear();
    m_state.selectedResultID.reset();
    emit resultsChanged(true);
    return true;
}

bool BatchRun::resetOutputs(int selectedFileCount)
{
    if (m_state.isTranscribing)
        return false;
    // No file is deleted here; those of the last batch are already gone:
    // every end step deletes them.
    clearRunFields(selectedFileCount);
    emit stateChanged();
    m_state.results.clear();
    m_state.selectedResultID.reset();
    emit resultsChanged(true);
    return true;
}

void BatchRun::setTotalFilesCount(int count)
{
    m_state.totalFilesCount = count;
    emit stateChanged();
}

void BatchRun::cleanupTemporaryFiles()
{
    for (const QString &file : std::as_const(m_state.tempConvertedURLs))
        QFile::remove(file);
    m_state.tempConvertedURLs.clear();
    m_convertedFiles->removeAll();
}

std::optional<QString> BatchRun::currentFileCaption() const
{
    const int count = m_state.totalFilesCount;
    // With 3 files, index 0 gives "File 1 of 3: a.mp3"; an index at or past the count is clamped
    // to "File 3 of 3" and, outside the rows, has no name; a count below 1 gives none.
    if (count < 1)
        return std::nullopt;
    const int shown = std::min(m_state.currentFileIndex + 1, count);
    QString caption = QStringLiteral("File %1 of %2").arg(shown).arg(count);
    const int index = m_state.currentFileIndex;
    if (index >= 0 && index < m_state.results.size())
        caption += QStringLiteral(": ") + QFileInfo(m_state.results.at(index).url).fileName();
    return caption;
}

void BatchRun::startTranscriptionRun(const QStringList &files, const QString &modelFile, const QString &language)
{
    m_state.isTranscribing = true;
    m_state.transcript.clear();
    m_state.rawOutput.clear();
    m_state.error.reset();
    m_state.status = QStringLiteral("Preparing…");
    m_progress.startRun();
    takeProgress();
    m_state.isStopping = false;
    m_state.activeProcess.reset();
    m_state.totalFilesCount = int(files.size());
    m_state.currentFileIndex = 0;
    // Renewed before runBatch, where the RunStep for this job is built.
    renewStopFlag();
    emit stateChanged();
    runBatch(files, modelFile, language);
}

void BatchRun::runBatch(const QStringList &files, const QString &modelFile, const QString &language)
{
    // The job captures only copies (the step, the shared converted-file list and the arguments),
    // never this; every change to the run goes through step.post.
    const RunStep step(*this, m_backend);
    auto convertedFiles = m_convertedFiles;
    runInBackground([step, convertedFiles, files, modelFile, language] {
        for (int i = 0; i < files.size(); ++i) {
            // The one test of the stop flag between files.
            if (step.stopRequested())
                break;
            const QString file = files.at(i);
            const Expected<QString> prepared = step.backend().prepareBatchFile(file, step.preparationSink());
            // A failed conversion ends the whole batch: failConversion is posted and finishBatch
            // is not.
            if (!prepared) {
                step.post<BatchRun>([i, file](BatchRun &run) { run.failConversion(i, file); });
                return;
            }
            // Kept from here, not from the screen's copy of the list: the
            // screen may be gone by the time that copy would be made.
            if (*prepared != file)
                convertedFiles->add(*prepared);
            // Posted ahead of this file's relayed output, so the row is marked running first.
            step.post<BatchRun>([i, file](BatchRun &run) { run.startFile(i, file); });
            // Streamed output is relayed with the file's index; restarted tells applyRelayedOutput
            // to drop the text it had.
            const Expected<QString> result = step.runWhisper<BatchRun>(
                {*prepared, modelFile, language, true}, [i](BatchRun &run, const QString &more, bool restarted) {
                    run.applyRelayedOutput(i, more, restarted);
                });
            // A failed or cancelled file ends the batch through failFile; the remaining files are
            // not tried.
            if (!result) {
                step.post<BatchRun>([i, error = result.error()](BatchRun &run) { run.failFile(i, error); });
                return;
            }
            const QString output = result.value();
            const QString transcript = extractTranscriptText(output);
            step.post<BatchRun>([=](BatchRun &run) { run.finishFile(i, output, transcript, language); });
        }
        // Reached after the last file or after the stop flag broke the loop.
        step.post<BatchRun>([](BatchRun &run) { run.finishBatch(); });
    });
}

void BatchRun::updateResult(int index, const std::function<void(FileResult &)> &change)
{
    // An index without a row is ignored.
    if (index < 0 || index >= m_state.results.size())
        return;
    FileResult &row = m_state.results[index];
    change(row);
    // A run with no selection adopts the first row it touches.
    if (!m_state.selectedResultID)
        m_state.selectedResultID = row.id;
    // The flag is true only when the changed row is the one shown.
    emit resultsChanged(selectedResult() == &row);
}

void BatchRun::startFile(int index, const QString &url)
{
    const int count = m_state.totalFilesCount;
    m_state.currentFileIndex = index;
    m_progress.startRun();
    // Progress at the file's start: index 1 of 4 gives 0.25, with "(2/4)" in the status.
    m_progress.progress = count > 0 ? double(index) / count : 0.0;
    takeProgress();
    m_state.status = QStringLiteral("Transcribing %1 (%2/%3)").arg(QFileInfo(url).fileName()).arg(index + 1).arg(count);
    emit stateChanged();
    updateResult(index, [](FileResult &row) {
        row.status = FileStatus::running;
        row.error.reset();
    });
}

void BatchRun::applyFileOutput(int index, const QString &output, const QString &transcript)
{
    m_progress.updateProgress(output, index, m_state.totalFilesCount);
    showFileOutput(index, output, transcript);
}

void BatchRun::applyRelayedOutput(int index, const QString &more, bool restarted)
{
    // A restart replaces the file's text, so the tracker starts over.
    if (restarted)
        m_fileTracker.clear();
    if (index >= 0 && index < m_state.results.size()) {
        // The row's copies go first: the tracker's texts are its own again
        // and grow in place instead of being copied whole.
        FileResult &row = m_state.results[index];
        row.rawOutput = QString();
        row.transcript = QString();
    }
    m_fileTracker.append(more);
    // The tracker, not the latest piece, feeds the progress and the row, as it holds the file's
    // whole text so far.
    m_progress.updateProgress(m_fileTracker, index, m_state.totalFilesCount);
    showFileOutput(index, m_fileTracker.output(), m_fileTracker.timedText());
}

void BatchRun::showFileOutput(int index, const QString &output, const QString &transcript)
{
    updateResult(index, [&](FileResult &row) {
        row.rawOutput = output;
        row.transcript = transcript;
    });
    takeProgress();
    emit stateChanged();
}

void BatchRun::finishFile(int index, const QString &output, const QString &transcript, const QString &language)
{
    // A file that finishes after a stop keeps its text but is marked cancelled and is left out of
    // history.
    const bool stopping = m_state.isStopping;
    updateResult(index, [&](FileResult &row) {
        row.rawOutput = output;
        row.transcript = transcript;
        row.status = stopping ? FileStatus::cancelled : FileStatus::done;
    });
    if (!stopping && index >= 0 && index < m_state.results.size())
        emit fileFinished(
            HistoryRunSnapshot{HistorySource::batch, m_state.results.at(index).url, m_modelName, language}, index);
    m_state.rawOutput = output;
    m_state.transcript = transcript;
    const int count = m_state.totalFilesCount;
    // Progress after the file: index 1 of 4 gives 0.5; with no count it reads complete.
    m_progress.progress = count > 0 ? double(index + 1) / count : 1.0;
    m_progress.etaText = QStringLiteral("Done");
    takeProgress();
    emit stateChanged();
}

void BatchRun::endBatch()
{
    // Emits nothing; each caller emits stateChanged after its own changes.
    m_state.isTranscribing = false;
    m_state.isStopping = false;
    m_state.activeProcess.reset();
}

void BatchRun::failConversion(int index, const QString &url)
{
    // The batch ends here; rows after this one keep their status and are not transcribed.
    const QString error = QStringLiteral("Could not convert %1 for transcription.").arg(QFileInfo(url).fileName());
    // The row says so too: left "Pending" it would read as still waiting.
    updateResult(index, [&](FileResult &row) {
        row.status = FileStatus::failed;
        row.error = error;
    });
    m_state.error = error;
    m_state.status.clear();
    endBatch();
    cleanupTemporaryFiles();
    emit stateChanged();
}

void BatchRun::failFile(int index, const Error &error)
{
    const bool stopping = m_state.isStopping;
    updateResult(index, [&](FileResult &row) {
        row.status = stopping ? FileStatus::cancelled : FileStatus::failed;
        row.error = error.description;
    });
    // A stop turns the failure into a cancellation: "Cancelled" shows and no error is kept.
    if (error.isCancellation() || stopping) {
        m_state.status = QStringLiteral("Cancelled");
    } else {
        m_state.error = error.description;
        m_state.status.clear();
    }
    // Progress is cleared rather than left at the failed file's share.
    m_progress.progress.reset();
    m_progress.etaText.clear();
    takeProgress();
    endBatch();
    cleanupTemporaryFiles();
    emit stateChanged();
}

void BatchRun::finishBatch()
{
    const bool stopped = m_state.isStopping;
    // After a stop, each row still pending or running is marked cancelled; resultsChanged fires
    // only if one was.
    if (stopped) {
        m_state.status = QStringLiteral("Cancelled");
        bool changed = false;
        for (FileResult &row : m_state.results) {
            if (row.status == FileStatus::pending || row.status == FileStatus::running) {
                row.status = FileStatus::cancelled;
                changed = true;
            }
        }
        if (changed)
            emit resultsChanged(true);
    } else if (!m_state.error) {
        m_state.status = QStringLiteral("Done");
    }
    endBatch();
    if (stopped) {
        m_progress.progress.reset();
        m_progress.etaText.clear();
    } else {
        m_progress.progress = 1.0;
        m_progress.etaText = QStringLiteral("Done");
    }
    takeProgress();
    // Each end of a batch removes the converted files; the rows keep their texts.
    cleanupTemporaryFiles();
    emit stateChanged();
}

} // namespace velnote
