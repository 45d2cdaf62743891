#include "desktop/export/TranscriptExporter.h"

#include "core/export/ExportFiles.h"
#include "desktop/export/PdfExport.h"
#include "desktop/export/SaveDialog.h"

#include <QClipboard>
#include <QGuiApplication>

namespace velnote
{

TranscriptExporter::TranscriptExporter(const ExportSource &source, ExportOutcome &outcome, SaveDialog &dialog)
    : m_source(source), m_outcome(outcome), m_dialog(dialog)
{
}

QString TranscriptExporter::suggestedFileName(const QString &extension) const
{
    const QString source = m_source.defaultNameSource();
    // The fallback is asked for only when there is no source, so a per-call base such as a fresh
    // recording name is computed only when it is used. "/m/Interview.mp4" with "srt" gives
    // "Interview_transcription.srt".
    const QString base = exportBaseName(source, source.isEmpty() ? m_source.baseNameWithoutSource() : QString());
    return base + QStringLiteral("_transcription.") + extension;
}

bool TranscriptExporter::hasOutput() const
{
    return !m_source.outputText().isEmpty();
}

bool TranscriptExporter::hasSegments() const
{
    return !m_source.segments().isEmpty();
}

bool TranscriptExporter::isEnabled(ExportFormat format) const
{
    return !exportFormatInfo(format).needsSegments || hasSegments();
}

std::optional<QByteArray> TranscriptExporter::build(ExportFormat format, bool toDownloads)
{
    const ExportFormatInfo &info = exportFormatInfo(format);
    // Only the save-dialog route reports a missing timestamped transcript; a Downloads export of
    // the same format does nothing and says nothing.
    auto noTimestamps = [&]() -> std::optional<QByteArray> {
        if (!toDownloads)
            m_outcome.setError(m_source.nothingToExportMessage(info));
        return std::nullopt;
    };
    auto utf8 = [](const std::optional<QString> &text) -> std::optional<QByteArray> {
        return text ? std::optional(text->toUtf8()) : std::nullopt;
    };

    switch (format) {
    case ExportFormat::txt: {
        const QString text = m_source.outputText();
        return text.isEmpty() ? std::nullopt : std::optional(text.toUtf8());
    }
    case ExportFormat::srt:
    case ExportFormat::vtt:
    case ExportFormat::csv: {
        const QList<TranscriptSegment> segments = m_source.segments();
        // CSV is the only one of the three that also gets builderText(), which it can fall back
        // to.
        const std::optional<QString> text = format == ExportFormat::srt   ? makeSRT(segments)
                                            : format == ExportFormat::vtt ? makeVTT(segments)
                                                                          : makeCSV(segments, m_source.builderText());
        return text ? utf8(text) : noTimestamps();
    }
    case ExportFormat::docx: {
        const std::optional<Expected<QByteArray>> document = makeDOCX(m_source.outputText());
        // No document at all counts as nothing to export and reports nothing. A document carrying
        // an error is reported, with the system's description only on the save-dialog route.
        if (!document)
            return std::nullopt;
        if (!document->hasValue()) {
            m_outcome.setError(toDownloads ? QStringLiteral("Could not generate DOCX.")
                                           : QStringLiteral("Could not save DOCX: ") + document->error().description);
            return std::nullopt;
        }
        return document->value();
    }
    case ExportFormat::pdf:
        return makePDF(m_source.outputText());
    case ExportFormat::markdown:
        // Markdown, HTML and JSON are built from the segments plus builderText(). A builder's none
        // passes through utf8() as none, with no message.
        return utf8(makeMarkdown(m_source.segments(), m_source.builderText()));
    case ExportFormat::html:
        return utf8(makeHTML(m_source.segments(), m_source.builderText()));
    case ExportFormat::json:
        // Our JSON writer has no failure path, so there is no "Could not
        // generate JSON" case to report.
        return utf8(makeJSON(m_source.segments(), m_source.builderText()));
    }
    // Reached only by a value outside the listed formats.
    return std::nullopt;
}

void TranscriptExporter::exportFormat(ExportFormat format)
{
    // Built before the dialog opens, so the user is never asked for a place when there is nothing
    // to write.
    const std::optional<QByteArray> content = build(format, false);
    if (!content)
        return;
    const ExportFormatInfo &info = exportFormatInfo(format);
    const std::optional<QString> path = m_dialog.chooseSavePath(suggestedFileName(info.extension), info.acceptedTypes);
    if (!path)
        return;
    if (const std::optional<Error> failure = saveFileAtomically(*path, *content)) {
        m_outcome.setError(QStringLiteral("Could not save %1: %2").arg(info.failureName, failure->description));
        return;
    }
    // The status names only the last path component. Clearing the error afterwards drops a failure
    // message left by an earlier export.
    m_outcome.setStatus(QStringLiteral("Saved %1 to %2").arg(info.name, path->section(QLatin1Char('/'), -1)));
    m_outcome.setError(std::nullopt);
}

void TranscriptExporter::downloadFormat(ExportFormat format)
{
    const std::optional<QByteArray> content = build(format, true);
    if (!content)
        return;
    const ExportFormatInfo &info = exportFormatInfo(format);
    const Expected<QString> written = saveToDownloads(suggestedFileName(info.extension), *content);
    if (!written) {
        // The missing-folder case, told apart by its error code, gets its own fixed message. Any
        // other failure names the shown Downloads folder and carries the system's description.
        m_outcome.setError(written.error().code == int(ExportFileError::noDownloadsFolder)
                               ? QStringLiteral("Could not locate Downloads folder.")
                               : QStringLiteral("Could not save %1 to %2: %3")
                                     .arg(info.failureName, shownDownloadsFolder(), written.error().description));
        return;
    }
    m_outcome.setStatus(QStringLiteral("Saved %1 to %2").arg(info.name, shownDownloadsPath(written.value())));
    m_outcome.setError(std::nullopt);
}

void TranscriptExporter::copyOutput()
{
    QGuiApplication::clipboard()->setText(m_source.outputText());
}

} // namespace velnote
