/*
 * Turns each batch result into one file's bytes in a chosen format and writes them into a folder
 * the user picks. In exportAll, buildExportItems calls makeExportItem for every result before the
 * folder is asked for. The dialog therefore never opens when nothing would be written or a
 * document fails to build. A result with nothing in the format is left out instead of failing the
 * batch.
 */
#include "desktop/export/BatchExport.h"

#include "core/TranscriptSegments.h"
#include "core/TranscriptText.h"
#include "core/export/ExportFiles.h"
#include "desktop/export/PdfExport.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace velnote
{

namespace
{

bool isBlank(const QString &text)
{
    return trimWhiteSpaceAndLineBreaks(text).isEmpty();
}

std::optional<QByteArray> utf8(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    return text->toUtf8();
}

} // namespace

QString BatchExport::displayText(const FileResult &result) const
{
    return applyStripDashes(result.transcript, m_stripDashes);
}

bool BatchExport::anyResultHasText() const
{
    return std::any_of(m_results.begin(), m_results.end(),
                       [this](const FileResult &result) { return !isBlank(displayText(result)); });
}

bool BatchExport::anyResultHasSegments() const
{
    return std::any_of(m_results.begin(), m_results.end(), [this](const FileResult &result) {
        // Parsed with the same dash setting as makeExportItem, so an enabled SRT or VTT matches
        // what the export builds.
        return !parseSegments(result.rawOutput, m_stripDashes).isEmpty();
    });
}

bool BatchExport::isEnabled(ExportFormat format) const
{
    if (format == ExportFormat::srt || format == ExportFormat::vtt)
        return anyResultHasSegments();
    return anyResultHasText();
}

Expected<std::optional<BatchExportItem>> BatchExport::makeExportItem(const FileResult &result,
                                                                     ExportFormat format) const
{
    const ExportFormatInfo &info = exportFormatInfo(format);
    const QString text = displayText(result);
    const bool blank = isBlank(text);
    const QList<TranscriptSegment> segments = parseSegments(result.rawOutput, m_stripDashes);
    std::optional<QByteArray> data;
    // TXT, DOCX and PDF skip a blank display text themselves; the other formats leave it to their
    // builders, whose empty optional means no item.
    switch (format) {
    case ExportFormat::txt:
        if (!blank)
            data = text.toUtf8();
        break;
    case ExportFormat::srt:
        data = utf8(makeSRT(segments));
        break;
    case ExportFormat::vtt:
        data = utf8(makeVTT(segments));
        break;
    case ExportFormat::csv:
        data = utf8(makeCSV(segments, text));
        break;
    case ExportFormat::docx:
        if (!blank) {
            // No document means the result is skipped; a failed one ends the whole batch through
            // buildExportItems.
            if (const std::optional<Expected<QByteArray>> document = makeDOCX(text)) {
                if (!*document)
                    return document->error();
                data = document->value();
            }
        }
        break;
    case ExportFormat::pdf:
        if (!blank)
            data = makePDF(text);
        break;
    case ExportFormat::markdown:
        data = utf8(makeMarkdown(segments, text));
        break;
    case ExportFormat::html:
        data = utf8(makeHTML(segments, text));
        break;
    case ExportFormat::json:
        data = utf8(makeJSON(segments, text));
        break;
    }
    if (!data)
        return std::optional<BatchExportItem>();
    // Two results that give the same name are told apart only when written, by the folder's
    // free-name rule.
    const QString fileName =
        exportBaseName(result.url, QStringLiteral("transcript")) + QStringLiteral("_transcription.") + info.extension;
    return std::optional<BatchExportItem>(BatchExportItem{fileName, *data});
}

Expected<QList<BatchExportItem>> BatchExport::buildExportItems(ExportFormat format) const
{
    QList<BatchExportItem> items;
    for (const FileResult &result : m_results) {
        Expected<std::optional<BatchExportItem>> item = makeExportItem(result, format);
        // The first error stops the build, so no partial list is returned.
        if (!item)
            return item.error();
        if (item.value())
            items.append(*item.value());
    }
    return items;
}

void BatchExport::exportAll(ExportFormat format, const std::function<std::optional<QString>()> &chooseExportFolder,
                            ExportOutcome &outcome) const
{
    const QString name = exportFormatInfo(format).name;
    const Expected<QList<BatchExportItem>> items = buildExportItems(format);
    if (!items) {
        outcome.setError(QStringLiteral("Failed to export %1: %2").arg(name, items.error().description));
        return;
    }
    if (items.value().isEmpty()) {
        outcome.setStatus(QStringLiteral("No %1 exports available.").arg(name));
        return;
    }
    // Cancelling leaves outcome as it was.
    const std::optional<QString> folder = chooseExportFolder();
    if (!folder)
        return;
    const QDir dir(*folder);
    for (const BatchExportItem &item : items.value()) {
        // Each file under a name claimed for it alone, written whole or not
        // at all: a file already there, even one made a moment ago, stays.
        const Expected<QString> written =
            saveUnderFreeName(dir.filePath(plainFileName(item.fileName)), FreeNameRule::numberInParentheses, item.data);
        // On a failed write the loop stops, and files already written stay in the folder.
        if (!written) {
            outcome.setError(QStringLiteral("Failed to export %1: %2").arg(name, written.error().description));
            return;
        }
    }
    // Example: three TXT items into "/home/u/Transcripts/" report "Exported 3 TXT file(s) to
    // Transcripts"; cleanPath drops the trailing slash, which would otherwise leave fileName
    // empty.
    outcome.setStatus(QStringLiteral("Exported %1 %2 file(s) to %3")
                          .arg(items.value().size())
                          .arg(name, QFileInfo(QDir::cleanPath(*folder)).fileName()));
    // Clears an earlier error so that only the success status shows.
    outcome.setError(std::nullopt);
}

Expected<QString> uniqueFolderURL(const QString &folder, const QString &name)
{
    return claimFreeName(QDir(folder).filePath(plainFileName(name)), FreeNameRule::numberInParentheses);
}

std::optional<QString> chooseExportFolder(QWidget *parent)
{
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose Folder"));
    // An accepted dialog with no selection counts as cancelled.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

} // namespace velnote
