/*
 * Exports one history entry in two stages. contentOf first resolves the format into a Content: a
 * stored file to copy, built bytes, built text, or a reason there is none. The save dialog or
 * Downloads then receives it. explainMissingContent turns an empty Content into a message before
 * any dialog opens, and bytesOf reads or encodes the content only once a destination is known. The
 * recording takes another path: it is copied on a background thread and its outcome returns to the
 * main thread through a callback.
 */
#include "desktop/export/HistoryExporter.h"

#include "core/HistoryEntryInfo.h"
#include "core/RegularFile.h"
#include "core/Threading.h"
#include "core/TranscriptSegments.h"
#include "core/TranscriptText.h"
#include "core/export/ExportFiles.h"
#include "desktop/export/PdfExport.h"
#include "desktop/export/SaveDialog.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>

namespace velnote
{

namespace
{

// "cannot read <path>: <why>", as the history says of files it cannot write.
QString cannotRead(const QString &path, const QString &why)
{
    // Native separators make the path read as the platform shows it.
    return QStringLiteral("cannot read %1: %2").arg(QDir::toNativeSeparators(path), why);
}

// A stored file an export would copy or read: whether it opens as a regular
// file, and if something else is there, why it does not. A folder or a pipe
// under the name is no content.
struct StoredFile {
    bool readable = false;
    std::optional<QString> failure;
};

StoredFile storedFile(const std::optional<QString> &path)
{
    // No path, or nothing at it, gives neither readable nor failure, so callers treat it as absent
    // content and not as an error.
    if (!fileExistsAtOptionalPath(path))
        return {};
    QFile file;
    QString why;
    // The file is only opened to check it; whoever needs its bytes reads it again later.
    if (openRegularFile(file, *path, &why))
        return {true, std::nullopt};
    return {false, cannotRead(*path, why)};
}

std::optional<QString> readText(const std::optional<QString> &path)
{
    // A stored file that exists but does not open counts as no file here, so the segment and SRT
    // lookups fall back to the entry's text.
    if (!storedFile(path).readable)
        return std::nullopt;
    const Expected<QByteArray> bytes = readRegularFile(*path);
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(bytes.value());
}

Error noContent()
{
    return Error::failure(QStringLiteral("Export"), 0, QStringLiteral("No content available to export."));
}

// The bytes to write, or an error text.
Expected<QByteArray> bytesOf(const std::optional<QString> &sourcePath, const std::optional<QString> &text,
                             const std::optional<QByteArray> &bytes)
{
    // A source path wins over bytes and text; contentOf sets only one of the three anyway.
    if (sourcePath) {
        // The path comes from the index: a pipe there must not hold the window.
        const Expected<QByteArray> read = readRegularFile(*sourcePath);
        // A read failure becomes an error whose text names the unreadable path.
        if (!read)
            return Error::failure(QStringLiteral("Export"), int(ExportFileError::writeFailed),
                                  cannotRead(*sourcePath, read.error().description));
        return read.value();
    }
    if (bytes)
        return *bytes;
    if (text)
        return text->toUtf8();
    return noContent();
}

} // namespace

QString HistoryExporter::historyExportFileName(const TranscriptionHistoryEntry &entry, const QString &extension)
{
    return exportBaseName(entry.sourceLabel, QStringLiteral("transcript")) + QStringLiteral("_history.") + extension;
}

bool HistoryExporter::entryHasTimedSegments(const TranscriptionHistoryEntry &entry)
{
    // Only whether the SRT file reads is checked, not what it holds, so an empty stored SRT still
    // enables SRT export, which then copies it as it lies.
    return storedFile(entry.srtPath).readable || !parseSegments(entry.text, false).isEmpty();
}

QList<TranscriptSegment> HistoryExporter::entrySegments(const TranscriptionHistoryEntry &entry)
{
    // A stored SRT that reads but parses to no segments falls back to the segments in the entry's
    // text.
    if (const std::optional<QString> srt = readText(entry.srtPath)) {
        const QList<TranscriptSegment> stored = parseSRT(*srt);
        if (!stored.isEmpty())
            return stored;
    }
    return parseSegments(entry.text, false);
}

std::optional<QString> HistoryExporter::makeEntrySRT(const TranscriptionHistoryEntry &entry)
{
    // The stored text is returned even when it is empty, unlike entrySegments, which passes over
    // an empty parse.
    if (std::optional<QString> stored = readText(entry.srtPath))
        return stored;
    return makeSRT(entrySegments(entry));
}

bool HistoryExporter::isEnabled(const TranscriptionHistoryEntry &entry, ExportFormat format)
{
    switch (format) {
    case ExportFormat::srt:
        return entryHasTimedSegments(entry);
    case ExportFormat::vtt:
        // VTT needs parsed segments, so an SRT file that reads but holds none leaves VTT disabled
        // while SRT stays enabled.
        return !entrySegments(entry).isEmpty();
    case ExportFormat::csv:
        return entryHasTranscript(entry);
    default:
        // Offered even when the text is blank: the action then says so.
        return true;
    }
}

bool HistoryExporter::isExportMenuEnabled(const TranscriptionHistoryEntry &entry)
{
    return entryHasTranscript(entry);
}

HistoryExporter::Content HistoryExporter::contentOf(const TranscriptionHistoryEntry &entry, ExportFormat format)
{
    // A Content holding one thing.
    const auto with = [](auto member, auto value) {
        Content content;
        content.*member = std::move(value);
        return content;
    };
    const auto file = [&with](const QString &path) { return with(&Content::sourcePath, path); };
    const auto data = [&with](const QByteArray &bytes) { return with(&Content::bytes, bytes); };
    const auto nothing = [&with](const QString &why) { return with(&Content::nothing, why); };
    const auto failed = [&with](const QString &why) { return with(&Content::failure, why); };
    const auto text = [&with](const std::optional<QString> &built, const QString &why) {
        return built ? with(&Content::text, built) : with(&Content::nothing, why);
    };
    const QString noText = QStringLiteral("No transcript text to export.");
    const QString noSegments = QStringLiteral("No timed segments to export.");
    // DOCX and PDF hold the trimmed text, and nothing for a blank one.
    const QString trimmed = entry.text.trimmed();
    switch (format) {
    case ExportFormat::txt: {
        // The stored file as it lies, even empty (a bare recording's), else
        // the text, else why neither is there.
        const StoredFile stored = storedFile(entry.txtPath);
        if (stored.readable)
            return file(entry.txtPath);
        if (!trimWhiteSpaceAndLineBreaks(entry.text).isEmpty())
            return text(entry.text, noText);
        // A stored file that failed to open outranks the plain no-text message, so the user learns
        // why the file was not used.
        return stored.failure ? failed(*stored.failure) : nothing(noText);
    }
    case ExportFormat::srt: {
        // The stored file as it lies, else the text's timed lines.
        const StoredFile stored = storedFile(entry.srtPath);
        // Dereferencing is sound here because readable is set only when the path holds a value.
        if (stored.readable)
            return file(*entry.srtPath);
        // Built from the text alone, since a readable stored SRT has already been taken above.
        if (const std::optional<QString> built = makeSRT(parseSegments(entry.text, false)))
            return text(built, noSegments);
        return stored.failure ? failed(*stored.failure) : nothing(noSegments);
    }
    case ExportFormat::vtt:
        return text(makeVTT(entrySegments(entry)), noSegments);
    case ExportFormat::csv:
        return text(makeCSV(entrySegments(entry), entry.text), noText);
    case ExportFormat::docx: {
        // A blank text skips makeDOCX; a build error becomes a failure that the caller prefixes
        // with "Export failed: " or "Download failed: ".
        const std::optional<Expected<QByteArray>> document =
            trimmed.isEmpty() ? std::nullopt : makeDOCX(trimmed);
        if (!document)
            return nothing(noText);
        if (!document->hasValue())
            return failed(document->error().description);
        return data(document->value());
    }
    case ExportFormat::pdf: {
        const std::optional<QByteArray> document = trimmed.isEmpty() ? std::nullopt : makePDF(trimmed);
        return document ? data(*document) : nothing(noText);
    }
    case ExportFormat::markdown:
        return text(makeMarkdown(entrySegments(entry), entry.text), noText);
    case ExportFormat::html:
        return text(makeHTML(entrySegments(entry), entry.text), noText);
    case ExportFormat::json:
        return text(makeJSON(entrySegments(entry), entry.text), noText);
    }
    // Reached only for a format value outside the listed enumerators.
    return nothing(noText);
}

void HistoryExporter::exportFormat(const TranscriptionHistoryEntry &entry, ExportFormat format,
                                   HistoryExportMessages &messages)
{
    const ExportFormatInfo &info = exportFormatInfo(format);
    exportEntryFile(contentOf(entry, format), historyExportFileName(entry, info.extension), info.acceptedTypes,
                    messages);
}

void HistoryExporter::downloadFormat(const TranscriptionHistoryEntry &entry, ExportFormat format,
                                     HistoryExportMessages &messages)
{
    downloadEntryFile(contentOf(entry, format), historyExportFileName(entry, exportFormatInfo(format).extension),
                      messages);
}

void HistoryExporter::exportAudio(const TranscriptionHistoryEntry &entry, HistoryExportMessages &messages,
                                  QObject *context, Finished finished)
{
    // An entry without a recording returns at once and leaves messages untouched.
    if (!entryHasRecording(entry))
        return;
    const QString extension = QFileInfo(*entry.recordingPath).suffix();
    // A recording without an extension gets no filter and a "wav" name, yet its bytes are still
    // copied unchanged.
    const QStringList types = extension.isEmpty() ? QStringList() : QStringList{extension};
    const QString name = historyExportFileName(entry, extension.isEmpty() ? QStringLiteral("wav") : extension);
    // Cleared before the dialog opens, so cancelling it also leaves both messages empty.
    messages = {};
    const std::optional<QString> path = m_dialog.chooseSavePath(name, types);
    if (!path)
        return;
    // The QPointer watches context without owning it and is tested on the main thread, so
    // `finished` never runs once context has been destroyed.
    const QPointer<QObject> guard(context);
    // Source, target and callback are captured by value because the entry and the chosen path may
    // not outlive this call.
    runInBackground([source = *entry.recordingPath, target = *path, guard, finished = std::move(finished)] {
        // Only the copy's outcome travels back; `messages` is not written from the background
        // thread.
        HistoryExportMessages outcome;
        if (const std::optional<Error> failure = copyFileAtomically(source, target))
            outcome.exportError = QStringLiteral("Export failed: ") + failure->description;
        else
            outcome.exportMessage = QStringLiteral("Exported to ") + QFileInfo(target).fileName();
        postToMainThread([guard, finished, outcome] {
            if (guard)
                finished(outcome);
        });
    });
}

void HistoryExporter::copyEntryText(const TranscriptionHistoryEntry &entry)
{
    QGuiApplication::clipboard()->setText(entry.text);
}

bool HistoryExporter::explainMissingContent(const Content &content, const QString &failurePrefix,
                                            HistoryExportMessages &messages)
{
    messages = {};
    // A plain reason is shown as it stands, while a failure gets the caller's prefix.
    if (content.nothing)
        messages.exportError = *content.nothing;
    else if (content.failure)
        messages.exportError = failurePrefix + *content.failure;
    else if (!content.sourcePath && !content.text && !content.bytes)
        messages.exportError = failurePrefix + noContent().description;
    return messages.exportError.has_value();
}

void HistoryExporter::exportEntryFile(const Content &content, const QString &fileName, const QStringList &acceptedTypes,
                                      HistoryExportMessages &messages)
{
    if (explainMissingContent(content, QStringLiteral("Export failed: "), messages))
        return;
    // The dialog opens only when there is content to write, and bytes are read only after a path
    // is chosen.
    const std::optional<QString> path = m_dialog.chooseSavePath(fileName, acceptedTypes);
    if (!path)
        return;
    const Expected<QByteArray> bytes = bytesOf(content.sourcePath, content.text, content.bytes);
    // A read error and a write error end in the same "Export failed: " message.
    std::optional<Error> failure = bytes ? saveFileAtomically(*path, bytes.value()) : bytes.error();
    if (failure) {
        messages.exportError = QStringLiteral("Export failed: ") + failure->description;
        return;
    }
    messages.exportMessage = QStringLiteral("Exported to ") + QFileInfo(*path).fileName();
}

void HistoryExporter::downloadEntryFile(const Content &content, const QString &fileName,
                                        HistoryExportMessages &messages)
{
    if (explainMissingContent(content, QStringLiteral("Download failed: "), messages))
        return;
    // There is no dialog here: the bytes go straight to Downloads under the suggested name.
    const Expected<QByteArray> bytes = bytesOf(content.sourcePath, content.text, content.bytes);
    if (!bytes) {
        messages.exportError = QStringLiteral("Download failed: ") + bytes.error().description;
        return;
    }
    const Expected<QString> written = saveToDownloads(fileName, bytes.value());
    if (!written) {
        // A missing Downloads folder gets its own message without the failure prefix.
        messages.exportError = written.error().code == int(ExportFileError::noDownloadsFolder)
                                   ? QStringLiteral("Downloads folder not found.")
                                   : QStringLiteral("Download failed: ") + written.error().description;
        return;
    }
    // shownDownloadsPath gives the folder as the desktop names it, for the "Saved to" message.
    messages.exportMessage = QStringLiteral("Saved to ") + shownDownloadsPath(written.value());
}

} // namespace velnote
