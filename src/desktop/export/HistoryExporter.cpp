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
    if (!fileExistsAtOptionalPath(path))
        return {};
    QFile file;
    QString why;
    if (openRegularFile(file, *path, &why))
        return {true, std::nullopt};
    return {false, cannotRead(*path, why)};
}

std::optional<QString> readText(const std::optional<QString> &path)
{
    if (!storedFile(path).readable)
        return std::nullopt;
    const Expected<QByteArray> bytes = readRegularFile(*path);
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(bytes.value());
}

bool isBlank(const QString &text)
{
    return trimWhiteSpaceAndLineBreaks(text).isEmpty();
}

// The stored transcript file reads and has something in it (its size, not
// its content).
bool storedTranscriptHasContent(const TranscriptionHistoryEntry &entry)
{
    return storedFile(entry.txtPath).readable && QFileInfo(entry.txtPath).size() > 0;
}

Error noContent()
{
    return Error::failure(QStringLiteral("Export"), 0, QStringLiteral("No content available to export."));
}

// The bytes to write, or an error text.
Expected<QByteArray> bytesOf(const std::optional<QString> &sourcePath, const std::optional<QString> &text,
                             const std::optional<QByteArray> &bytes)
{
    if (sourcePath) {
        // The path comes from the index: a pipe there must not hold the window.
        const Expected<QByteArray> read = readRegularFile(*sourcePath);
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
    return storedFile(entry.srtPath).readable || !parseSegments(entry.text, false).isEmpty();
}

QList<TranscriptSegment> HistoryExporter::entrySegments(const TranscriptionHistoryEntry &entry)
{
    if (const std::optional<QString> srt = readText(entry.srtPath)) {
        const QList<TranscriptSegment> stored = parseSRT(*srt);
        if (!stored.isEmpty())
            return stored;
    }
    return parseSegments(entry.text, false);
}

std::optional<QString> HistoryExporter::makeEntrySRT(const TranscriptionHistoryEntry &entry)
{
    if (std::optional<QString> stored = readText(entry.srtPath))
        return stored;
    return makeSRT(entrySegments(entry));
}

bool HistoryExporter::isEnabled(const TranscriptionHistoryEntry &entry, ExportFormat format)
{
    switch (format) {
    case ExportFormat::txt:
        return !isBlank(entry.text) || storedTranscriptHasContent(entry);
    case ExportFormat::srt:
        return entryHasTimedSegments(entry);
    case ExportFormat::vtt:
        return !entrySegments(entry).isEmpty();
    default:
        // Every other builder works from the text and has nothing without it.
        return !isBlank(entry.text);
    }
}

bool HistoryExporter::isExportMenuEnabled(const TranscriptionHistoryEntry &entry)
{
    if (!entryHasTranscript(entry))
        return false;
    const QList<ExportFormatInfo> &formats = exportFormats();
    return std::any_of(formats.begin(), formats.end(),
                       [&entry](const ExportFormatInfo &info) { return isEnabled(entry, info.format); });
}

std::optional<HistoryExporter::Content> HistoryExporter::contentOf(const TranscriptionHistoryEntry &entry,
                                                                   ExportFormat format)
{
    auto text = [](const std::optional<QString> &built) -> std::optional<Content> {
        return built ? std::optional(Content{std::nullopt, built, std::nullopt, std::nullopt}) : std::nullopt;
    };
    auto bytes = [](const std::optional<QByteArray> &built) -> std::optional<Content> {
        return built ? std::optional(Content{std::nullopt, std::nullopt, built, std::nullopt}) : std::nullopt;
    };
    auto file = [](const QString &path) { return Content{path, std::nullopt, std::nullopt, std::nullopt}; };
    auto unreadable = [](const std::optional<QString> &why) {
        return Content{std::nullopt, std::nullopt, std::nullopt, why};
    };
    // DOCX and PDF hold the trimmed text, and nothing for a blank one.
    const QString trimmed = entry.text.trimmed();
    switch (format) {
    case ExportFormat::txt:
        // The stored file as it lies while it holds something, else the
        // text; neither is an empty file's worth (a bare recording's entry).
        if (storedTranscriptHasContent(entry))
            return file(entry.txtPath);
        if (!isBlank(entry.text))
            return text(entry.text);
        return unreadable(storedFile(entry.txtPath).failure);
    case ExportFormat::srt: {
        // The stored file as it lies, else the text's timed lines.
        const StoredFile stored = storedFile(entry.srtPath);
        if (stored.readable)
            return file(*entry.srtPath);
        if (const std::optional<QString> built = makeSRT(parseSegments(entry.text, false)))
            return text(built);
        return stored.failure ? std::optional(unreadable(stored.failure)) : std::nullopt;
    }
    case ExportFormat::vtt:
        return text(makeVTT(entrySegments(entry)));
    case ExportFormat::csv:
        return text(makeCSV(entrySegments(entry), entry.text));
    case ExportFormat::docx: {
        if (trimmed.isEmpty())
            return std::nullopt;
        const std::optional<Expected<QByteArray>> document = makeDOCX(trimmed);
        // A failed document gives no content, and says nothing.
        if (!document || !document->hasValue())
            return std::nullopt;
        return bytes(document->value());
    }
    case ExportFormat::pdf:
        return trimmed.isEmpty() ? std::nullopt : bytes(makePDF(trimmed));
    case ExportFormat::markdown:
        return text(makeMarkdown(entrySegments(entry), entry.text));
    case ExportFormat::html:
        return text(makeHTML(entrySegments(entry), entry.text));
    case ExportFormat::json:
        return text(makeJSON(entrySegments(entry), entry.text));
    }
    return std::nullopt;
}

void HistoryExporter::exportFormat(const TranscriptionHistoryEntry &entry, ExportFormat format,
                                   HistoryExportMessages &messages)
{
    const std::optional<Content> content = contentOf(entry, format);
    if (!content)
        return;
    const ExportFormatInfo &info = exportFormatInfo(format);
    exportEntryFile(*content, historyExportFileName(entry, info.extension), info.acceptedTypes, messages);
}

void HistoryExporter::downloadFormat(const TranscriptionHistoryEntry &entry, ExportFormat format,
                                     HistoryExportMessages &messages)
{
    const std::optional<Content> content = contentOf(entry, format);
    if (!content)
        return;
    downloadEntryFile(*content, historyExportFileName(entry, exportFormatInfo(format).extension), messages);
}

void HistoryExporter::exportAudio(const TranscriptionHistoryEntry &entry, HistoryExportMessages &messages,
                                  QObject *context, Finished finished)
{
    if (!entryHasRecording(entry))
        return;
    const QString extension = QFileInfo(*entry.recordingPath).suffix();
    const QStringList types = extension.isEmpty() ? QStringList() : QStringList{extension};
    const QString name = historyExportFileName(entry, extension.isEmpty() ? QStringLiteral("wav") : extension);
    messages = {};
    const std::optional<QString> path = m_dialog.chooseSavePath(name, types);
    if (!path)
        return;
    const QPointer<QObject> guard(context);
    runInBackground([source = *entry.recordingPath, target = *path, guard, finished = std::move(finished)] {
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

void HistoryExporter::exportEntryFile(const Content &content, const QString &fileName, const QStringList &acceptedTypes,
                                      HistoryExportMessages &messages)
{
    messages = {};
    if (content.unreadable || (!content.sourcePath && !content.text && !content.bytes)) {
        messages.exportError = QStringLiteral("Export failed: ") + content.unreadable.value_or(noContent().description);
        return;
    }
    const std::optional<QString> path = m_dialog.chooseSavePath(fileName, acceptedTypes);
    if (!path)
        return;
    const Expected<QByteArray> bytes = bytesOf(content.sourcePath, content.text, content.bytes);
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
    messages = {};
    const Expected<QByteArray> bytes =
        content.unreadable
            ? Error::failure(QStringLiteral("Export"), int(ExportFileError::writeFailed), *content.unreadable)
            : bytesOf(content.sourcePath, content.text, content.bytes);
    if (!bytes) {
        messages.exportError = QStringLiteral("Download failed: ") + bytes.error().description;
        return;
    }
    const Expected<QString> written = saveToDownloads(fileName, bytes.value());
    if (!written) {
        messages.exportError = written.error().code == int(ExportFileError::noDownloadsFolder)
                                   ? QStringLiteral("Downloads folder not found.")
                                   : QStringLiteral("Download failed: ") + written.error().description;
        return;
    }
    messages.exportMessage = QStringLiteral("Saved to Downloads/") + QFileInfo(written.value()).fileName();
}

} // namespace velnote
