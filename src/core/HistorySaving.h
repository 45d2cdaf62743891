#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace velnote
{

class TranscriptionHistoryStore;

// The four screens that save finished runs. They differ only in the label
// used without a source, and in whether the recording is stored and replaces
// older entries of the same source (microphone and meeting).
enum class HistorySource { file, batch, microphone, meeting };

// What a run started with, captured when Transcribe is pressed (for a batch:
// once, then per file with that file's path). A file or model picked later,
// or a new recording made while the run goes on, does not change the entry.
struct HistoryRunSnapshot {
    HistorySource source = HistorySource::file;
    // The selected file, the batch row's file, the microphone take or the
    // finished meeting recording; empty when there is none.
    QString sourcePath;
    // Name of the chosen downloaded model; empty when none.
    QString modelName;
    // The code passed to the recogniser after "-l".
    QString language;
};

// What a finished run shows.
struct HistoryRunOutput {
    QString shownText; // the screen's shown text, strip dashes applied
    QString rawOutput; // the run's console output (for a batch: the row's)
    bool stripDashes = false;
};

// Saves a successful run to the history: nothing when the shown text is
// blank; otherwise the text, the SRT of the output's timed lines, and for the
// recording screens a copy of the recording, replacing the entries of the
// same source. Failures show only in the store's errorMessage.
void saveTranscriptToHistory(TranscriptionHistoryStore &store, const HistoryRunSnapshot &run,
                             const HistoryRunOutput &output);

// How an add of a recording ended: no failure once the history holds its
// own playable copy, else the reason for the user. Always called on the GUI
// thread, at once or later; whoever passes it must cope with either, and
// with being gone by then.
using HistoryAddDone = std::function<void(const std::optional<QString> &failure)>;

// A recording screen's bare recording, added when a take or meeting
// recording is finished; its transcription later takes its place. A failure
// when no file is at the path. Screens call it once per recording file.
void addRecordingToHistory(TranscriptionHistoryStore &store, const QString &recordingPath, const QString &modelName,
                           const QString &language, HistoryAddDone done);

// Removes the bare entries (a recording without text) of the recording made
// at `recordingPath`, with their files; a transcription of it stays.
void removeBareRecordingEntries(TranscriptionHistoryStore &store, const QString &recordingPath);

// What the user reads when the history could not take a recording, and
// where the recording stays meanwhile.
QString historyAddFailedText(const QString &reason, const QString &recordingPath);

// Whether the history keeps a copy of its own of the recording made at
// `recordingPath` (an entry of that source whose copy is on disk), so the
// recording itself may be removed without losing it.
bool historyHoldsRecording(const TranscriptionHistoryStore &store, const QString &recordingPath);

} // namespace velnote
