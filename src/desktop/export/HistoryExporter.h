#pragma once

#include "core/TranscriptTypes.h"
#include "core/TranscriptionHistoryEntry.h"
#include "core/export/ExportFormats.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QObject;

namespace velnote
{

class SaveDialog;

// The history screen's two message fields: at most one is set after an
// export that got as far as writing.
struct HistoryExportMessages {
    std::optional<QString> exportMessage;
    std::optional<QString> exportError;
};

// The exports of one saved history entry, without widgets. Where the entry's
// stored transcript, SRT file or recording exists, that file is copied as it
// lies instead of writing text anew. File names end in "_history.<ext>".
// Success: "Exported to <name>" or "Saved to Downloads/<name>" (or the
// download folder the desktop names instead, shownDownloadsPath); failure:
// "Export failed: <why>" or "Download failed: <why>", also when a stored
// file cannot be read ("cannot read <path>: <why>"). A format without
// content writes nothing and says why ("No transcript text to export.",
// "No timed segments to export."), so no offered item does nothing without
// a word. Every write is atomic. Main thread.
class HistoryExporter
{
public:
    explicit HistoryExporter(SaveDialog &dialog) : m_dialog(dialog) {}

    // "<source label's last component without extension, or transcript>_history.<extension>"
    static QString historyExportFileName(const TranscriptionHistoryEntry &entry, const QString &extension);
    // The stored SRT file reads (a regular file that opens), or the text
    // holds timed lines.
    static bool entryHasTimedSegments(const TranscriptionHistoryEntry &entry);
    // The stored SRT's segments when it reads and has some, else the text's.
    static QList<TranscriptSegment> entrySegments(const TranscriptionHistoryEntry &entry);
    // The stored SRT file's text when it reads (even empty), else built.
    static std::optional<QString> makeEntrySRT(const TranscriptionHistoryEntry &entry);
    // Whether the format's items in both menus are enabled: SRT with timed
    // segments, VTT with segments, CSV with a transcript, the rest always.
    static bool isEnabled(const TranscriptionHistoryEntry &entry, ExportFormat format);
    // Whether the Export menu is enabled: the entry has a transcript (its
    // stored file, even empty, or a text that is not blank).
    static bool isExportMenuEnabled(const TranscriptionHistoryEntry &entry);

    void exportFormat(const TranscriptionHistoryEntry &entry, ExportFormat format, HistoryExportMessages &messages);
    void downloadFormat(const TranscriptionHistoryEntry &entry, ExportFormat format, HistoryExportMessages &messages);
    // Copies the recording through the save dialog, never converting it. The
    // copy is streamed in the background (a recording may be hours long);
    // `messages` are cleared once a place is chosen, and `finished` gets the
    // outcome on the main thread, unless `context` is gone by then.
    using Finished = std::function<void(const HistoryExportMessages &)>;
    void exportAudio(const TranscriptionHistoryEntry &entry, HistoryExportMessages &messages, QObject *context,
                     Finished finished);
    // The entry's text onto the clipboard; sets neither message.
    static void copyEntryText(const TranscriptionHistoryEntry &entry);

private:
    // What to write: a file to copy, else bytes, else text; or why there
    // is nothing to write (said as it is), or why the content cannot be had
    // (a stored file that does not read, a document that cannot be built).
    struct Content {
        std::optional<QString> sourcePath;
        std::optional<QString> text;
        std::optional<QByteArray> bytes;
        std::optional<QString> nothing;
        std::optional<QString> failure;
    };
    static Content contentOf(const TranscriptionHistoryEntry &entry, ExportFormat format);
    // Clears both messages; when `content` has nothing to write, sets the
    // error that says why and returns true.
    static bool explainMissingContent(const Content &content, const QString &failurePrefix,
                                      HistoryExportMessages &messages);
    void exportEntryFile(const Content &content, const QString &fileName, const QStringList &acceptedTypes,
                         HistoryExportMessages &messages);
    static void downloadEntryFile(const Content &content, const QString &fileName, HistoryExportMessages &messages);

    SaveDialog &m_dialog;
};

} // namespace velnote
