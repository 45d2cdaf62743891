#pragma once

#include "core/TranscriptTypes.h"
#include "core/export/ExportFormats.h"

#include <QList>
#include <QString>

#include <optional>

namespace velnote
{

class SaveDialog;

// What a transcription screen (file, microphone, meeting) offers its export
// actions. Read afresh on every call: nothing is cached between exports.
class ExportSource
{
public:
    virtual ~ExportSource() = default;
    // The shown text (`outputText`, dashes stripped when the switch is on).
    virtual QString outputText() const = 0;
    // The timed segments of the screen's raw output (`parseSegments`).
    virtual QList<TranscriptSegment> segments() const = 0;
    // The file the transcript came from (picked file, take, meeting
    // recording); empty when there is none.
    virtual QString defaultNameSource() const = 0;
    // The name base without a source: "transcript", or on the meeting screen
    // a fresh `recordingBaseName()` per call.
    virtual QString baseNameWithoutSource() const { return QStringLiteral("transcript"); }
    // The text CSV falls back to and Markdown, HTML and JSON are built from:
    // the shown text, or on the batch screen its result's stored transcript.
    virtual QString builderText() const { return outputText(); }
    // What a save-dialog SRT, VTT or CSV export says when it has nothing.
    virtual QString nothingToExportMessage(const ExportFormatInfo &info) const
    {
        return QStringLiteral("No timestamped transcript available for %1.").arg(info.failureName);
    }
    // Copy Output is enabled while this holds.
    virtual bool canCopy() const { return !outputText().isEmpty(); }
};

// Where the outcome of an export goes: the screen's status and error lines.
class ExportOutcome
{
public:
    virtual ~ExportOutcome() = default;
    virtual void setStatus(const QString &status) = 0;
    // None clears the error line.
    virtual void setError(const std::optional<QString> &error) = 0;
};

// The export actions of a transcription screen's output toolbar, without
// widgets (ExportButtons binds them to the toolbar):
// - exportFormat: builds the content, asks the save dialog for a place and
//   writes it; "Saved TXT to <name>" or "Could not save TXT: <why>".
// - downloadFormat: the same straight into Downloads under a free name
//   ("-2", "-3", …); "Saved TXT to Downloads/<name>" (or the download
//   folder the desktop names instead, shownDownloadsPath) or
//   "Could not save TXT to Downloads: <why>" (that folder too).
// - copyOutput: the shown text onto the clipboard as plain text.
// A success clears the error; a failure sets only the error. Nothing to
// export (an empty text, no result from a builder) writes nothing; only the
// save-dialog SRT, VTT and CSV exports say so ("No timestamped transcript
// available for SRT."). Every write is atomic. Main thread.
class TranscriptExporter
{
public:
    TranscriptExporter(const ExportSource &source, ExportOutcome &outcome, SaveDialog &dialog);

    // "<base>_transcription.<extension>", base from defaultNameSource() without
    // its extension, or baseNameWithoutSource().
    QString suggestedFileName(const QString &extension) const;

    // Export and Copy Output are enabled while the shown text is not empty.
    bool hasOutput() const;
    bool canCopy() const { return m_source.canCopy(); }
    bool hasSegments() const;
    // A format's menu items are enabled unless it needs segments and there
    // are none.
    bool isEnabled(ExportFormat format) const;

    void exportFormat(ExportFormat format);
    void downloadFormat(ExportFormat format);
    void copyOutput();

private:
    std::optional<QByteArray> build(ExportFormat format, bool toDownloads);

    const ExportSource &m_source;
    ExportOutcome &m_outcome;
    SaveDialog &m_dialog;
};

} // namespace velnote
