/*
 * Turns finished runs and bare recordings into entries of the history store, and checks that the
 * store keeps its own copy of a recording. A transcript is saved with an SRT built from its
 * output, under a label and a recording policy that depend on the run's source. A recording is
 * first added as an entry without text. Its callback reports success only when
 * historyHoldsRecording() then finds a copy on disk. The bare entries of a path can later be
 * removed, while its transcriptions stay.
 */
#include "core/HistorySaving.h"

#include "core/TranscriptSegments.h"
#include "core/TranscriptText.h"
#include "core/TranscriptionHistoryStore.h"

#include <QDir>
#include <QFileInfo>

namespace velnote
{

namespace
{

struct SaveOptions {
    QString labelWithoutSource;
    bool keepsRecording; // stores the recording and replaces entries of the same source
};

SaveOptions optionsFor(HistorySource source)
{
    switch (source) {
    case HistorySource::file:
    case HistorySource::batch:
        // File and batch runs keep no recording, so they never replace older entries of the same
        // source.
        return {QStringLiteral("Unknown source"), false};
    case HistorySource::microphone:
        return {QStringLiteral("recording"), true};
    case HistorySource::meeting:
        return {QStringLiteral("meeting-recording"), true};
    }
    // Reached only for a value outside the enum's four sources; it falls back to the file options.
    return {QStringLiteral("Unknown source"), false};
}

QString modelOrFallback(const QString &modelName)
{
    return modelName.isEmpty() ? QStringLiteral("Unknown model") : modelName;
}

} // namespace

void saveTranscriptToHistory(TranscriptionHistoryStore &store, const HistoryRunSnapshot &run,
                             const HistoryRunOutput &output)
{
    // Text that is only white space or line breaks is not saved at all, so blank runs leave no
    // entries.
    if (trimWhiteSpaceAndLineBreaks(output.shownText).isEmpty())
        return;
    const SaveOptions options = optionsFor(run.source);
    const bool hasSource = !run.sourcePath.isEmpty();
    // A copy of the recording is asked for only when the source keeps recordings and a path was
    // captured.
    const std::optional<QString> recording =
        options.keepsRecording && hasSource ? std::optional<QString>(run.sourcePath) : std::nullopt;
    store.add(output.shownText, makeSRT(parseSegments(output.rawOutput, output.stripDashes)),
              hasSource ? run.sourcePath : options.labelWithoutSource, modelOrFallback(run.modelName), run.language,
              false, recording, options.keepsRecording);
}

void addRecordingToHistory(TranscriptionHistoryStore &store, const QString &recordingPath, const QString &modelName,
                           const QString &language, HistoryAddDone done)
{
    // An empty path or a missing file fails at once, through the same callback as a later store
    // failure.
    if (recordingPath.isEmpty() || !QFileInfo::exists(recordingPath)) {
        done(QStringLiteral("there is no recording at %1").arg(QDir::toNativeSeparators(recordingPath)));
        return;
    }
    // Told once the store's thread has written the copy and the index.
    store.add(QString(), std::nullopt, recordingPath, modelOrFallback(modelName), language, false, recordingPath, true,
              [&store, recordingPath, done = std::move(done)](const std::optional<QString> &failure) {
                  // A store failure is passed on as it is. Success also requires that the entry
                  // now points to a copy of its own that is on disk.
                  if (failure)
                      done(failure);
                  else if (historyHoldsRecording(store, recordingPath))
                      done(std::nullopt);
                  else
                      done(QStringLiteral("the history did not keep it"));
              });
}

void removeBareRecordingEntries(TranscriptionHistoryStore &store, const QString &recordingPath)
{
    // Entries are gathered first, so no delete runs while the store's list is being walked.
    QList<TranscriptionHistoryEntry> bare;
    for (const TranscriptionHistoryEntry &entry : store.entries())
        if (entry.sourceLabel == recordingPath && entry.text.isEmpty())
            bare.append(entry);
    for (const TranscriptionHistoryEntry &entry : std::as_const(bare))
        store.deleteEntry(entry);
}

QString historyAddFailedText(const QString &reason, const QString &recordingPath)
{
    return QStringLiteral("The recording could not be added to the history (%1). It stays at %2.")
        .arg(reason, QDir::toNativeSeparators(recordingPath));
}

bool historyHoldsRecording(const TranscriptionHistoryStore &store, const QString &recordingPath)
{
    for (const TranscriptionHistoryEntry &entry : store.entries()) {
        if (entry.sourceLabel != recordingPath || !entry.recordingPath)
            continue;
        const QString copy = *entry.recordingPath;
        // The original path does not count as a copy, since the caller may remove that file.
        if (!copy.isEmpty() && copy != recordingPath && QFileInfo(copy).isFile())
            return true;
    }
    return false;
}

} // namespace velnote
