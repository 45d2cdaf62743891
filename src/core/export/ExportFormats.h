#pragma once

#include "core/Error.h"
#include "core/TranscriptSegments.h"
#include "core/TranscriptTypes.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velnote
{

// The content of the export formats, built from a transcript's text and its
// timed segments. Every builder returns the whole content, or nothing when
// there is nothing to export (an absent result, not an empty string); callers
// write nothing then. Lines are separated by a line feed alone. TXT has no
// builder: its content is the text itself. The PDF builder needs a GUI
// context and lives in desktop/export/PdfExport.h.

// The nine formats, in menu order.
enum class ExportFormat { txt, srt, vtt, csv, docx, pdf, markdown, html, json };

struct ExportFormatInfo {
    ExportFormat format;
    QString menuLabel;         // "Markdown (.md)"
    QString extension;         // "md"
    QStringList acceptedTypes; // extensions a save dialog accepts; the first is the default
    QString name;              // in success texts: "Saved Markdown"
    QString failureName;       // in failure texts: "Could not save MD: …"
    QString symbol;            // its icon in the menus that show one
    bool needsSegments;        // SRT, VTT and CSV are offered only with timed segments
};

// All nine, in menu order.
const QList<ExportFormatInfo> &exportFormats();
const ExportFormatInfo &exportFormatInfo(ExportFormat format);

// One timed segment of the JSON export.
struct JSONSegment {
    QString start;
    QString end;
    QString text;

    QJsonObject toJson() const;
    // All three keys are required.
    static std::optional<JSONSegment> fromJson(const QJsonObject &object);
    bool operator==(const JSONSegment &) const = default;
};

// The JSON export: the text, and the segments only when there are any (the
// key is left out otherwise, never written as an empty list).
struct JSONExport {
    QString text;
    std::optional<QList<JSONSegment>> segments;

    QJsonObject toJson() const;
    // "segments" may be missing; "text" is required.
    static std::optional<JSONExport> fromJson(const QJsonObject &object);
    bool operator==(const JSONExport &) const = default;
};

// "WEBVTT", an empty line and "start --> end\ntext" cues one empty line
// apart, ending with a line feed. Nothing without segments.
std::optional<QString> makeVTT(const QList<TranscriptSegment> &segments);

// "start,end,text" then one row per segment, the text quoted; without
// segments one row with empty times holding the trimmed fallback text.
// Nothing when there are no segments and the fallback is blank. No final
// line feed.
std::optional<QString> makeCSV(const QList<TranscriptSegment> &segments, const QString &fallbackText);

// "**[start -> end]** text" paragraphs, or the trimmed text as it is.
// Nothing when the text is blank, even with segments.
std::optional<QString> makeMarkdown(const QList<TranscriptSegment> &segments, const QString &text);

// A small page titled "Transcript Export": one paragraph per segment, or
// the escaped trimmed text with "<br>" line breaks. Nothing when the text
// is blank, even with segments.
std::optional<QString> makeHTML(const QList<TranscriptSegment> &segments, const QString &text);

// The JSONExport of the trimmed text and the segments, pretty-printed with
// sorted keys and escaped slashes. Nothing when the text is blank.
std::optional<QString> makeJSON(const QList<TranscriptSegment> &segments, const QString &text);

// An Office Open XML word-processing document holding the text, one
// paragraph per line, without styling. Characters XML 1.0 cannot hold are
// dropped so every word processor opens it. Nothing when the text is empty
// (a text of blanks is built); an Error ("Export") when the package cannot
// be written.
std::optional<Expected<QByteArray>> makeDOCX(const QString &text);

} // namespace velnote
