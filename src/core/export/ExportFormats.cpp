/*
 * Builds the content of each export format from transcript segments and the whole text. The text
 * formats (VTT, CSV, Markdown, HTML, JSON) give none when there is nothing to write and otherwise
 * one string. DOCX is assembled by zipPackage as an in-memory ZIP package of three XML parts, with
 * the document part written by documentXml from the text's paragraphs. exportFormats holds the
 * static table of format descriptions, looked up by the enum's value. JSONExport and JSONSegment
 * convert between records and JSON objects, rejecting any object whose fields have the wrong type.
 */
#include "core/export/ExportFormats.h"

#include "core/JsonWriter.h"
#include "core/TranscriptText.h"

#include <QJsonArray>
#include <QXmlStreamWriter>

#include <zip.h>

#include <memory>

namespace velnote
{

namespace
{

// The field is always quoted: a quote is doubled and each line feed becomes a blank, so one
// segment stays on one row. For example, say "hi" gives "say ""hi""".
QString csvField(const QString &text)
{
    QString field = text;
    field.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    field.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QLatin1Char('"') + field + QLatin1Char('"');
}

QString htmlEscaped(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        case u'\'':
            out += QLatin1String("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// XML 1.0 Char: #x9 | #xA | #xD | [#x20-#xD7FF] | [#xE000-#xFFFD] | [#x10000-#x10FFFF].
QString withoutXmlForbidden(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        // A high surrogate followed by a low one is a character above U+FFFF and is copied as a
        // pair. A surrogate on its own is dropped, as are U+FFFE, U+FFFF and every control below
        // U+0020 except tab, LF and CR.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
        } else if (c.isSurrogate() || u == 0xFFFE || u == 0xFFFF ||
                   (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r')) {
            continue;
        } else {
            out += c;
        }
    }
    return out;
}

// Paragraphs of the document: split at every line break, a CR LF pair
// counting once.
QStringList documentParagraphs(const QString &text)
{
    QStringList paragraphs;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (!isLineBreak(u)) {
            current += text.at(i);
            continue;
        }
        // The LF of a CR LF pair is skipped so the pair ends one paragraph: "a\r\nb" gives "a" and
        // "b".
        if (u == u'\r' && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        paragraphs += current;
        current.clear();
    }
    // The text after the last break is always added, so a trailing break gives a final empty
    // paragraph and an empty text gives one empty paragraph.
    paragraphs += current;
    return paragraphs;
}

const char *const kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

QByteArray documentXml(const QString &text)
{
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.writeStartDocument(QStringLiteral("1.0"), true);
    w.writeNamespace(QLatin1String(kWordNamespace), QStringLiteral("w"));
    w.writeStartElement(QLatin1String(kWordNamespace), QStringLiteral("document"));
    w.writeStartElement(QLatin1String(kWordNamespace), QStringLiteral("body"));
    for (const QString &line : documentParagraphs(text)) {
        const QString paragraph = withoutXmlForbidden(line);
        w.writeStartElement(QLatin1String(kWordNamespace), QStringLiteral("p"));
        // An empty paragraph is still written as a bare w:p, so the blank line survives.
        if (!paragraph.isEmpty()) {
            w.writeStartElement(QLatin1String(kWordNamespace), QStringLiteral("r"));
            // Tabs are their own run element; inside w:t they would read as a blank.
            const QStringList pieces = paragraph.split(QLatin1Char('\t'));
            for (qsizetype i = 0; i < pieces.size(); ++i) {
                if (i > 0)
                    w.writeEmptyElement(QLatin1String(kWordNamespace), QStringLiteral("tab"));
                // A tab at either end, or two tabs in a row, leaves empty pieces. These get no
                // w:t, only the tab elements between them, so "\tx" gives a tab, then t("x").
                if (pieces.at(i).isEmpty())
                    continue;
                w.writeStartElement(QLatin1String(kWordNamespace), QStringLiteral("t"));
                // Without xml:space="preserve", a reader may drop the leading and trailing blanks
                // of each text piece.
                w.writeAttribute(QStringLiteral("xml:space"), QStringLiteral("preserve"));
                w.writeCharacters(pieces.at(i));
                w.writeEndElement();
            }
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    // US Letter with one-inch margins, in twentieths of a point.
    w.writeStartElement(QLatin1String(kWordNamespace), QStringLiteral("sectPr"));
    w.writeEmptyElement(QLatin1String(kWordNamespace), QStringLiteral("pgSz"));
    // 12240 = 8.5 in × 1440 and 15840 = 11 in × 1440; the margins below are 1440 each, one inch.
    w.writeAttribute(QLatin1String(kWordNamespace), QStringLiteral("w"), QStringLiteral("12240"));
    w.writeAttribute(QLatin1String(kWordNamespace), QStringLiteral("h"), QStringLiteral("15840"));
    w.writeEmptyElement(QLatin1String(kWordNamespace), QStringLiteral("pgMar"));
    for (const char *side : {"top", "right", "bottom", "left"})
        w.writeAttribute(QLatin1String(kWordNamespace), QLatin1String(side), QStringLiteral("1440"));
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return xml;
}

// Declares the types of the .rels and .xml parts and marks /word/document.xml as the main
// document. These part names must match the entries makeDOCX adds.
const char kContentTypes[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "</Types>";

// Points the package root at word/document.xml as its office document.
const char kPackageRelationships[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "</Relationships>";

Error zipFailure(zip_error_t *error)
{
    return Error::failure(
        QStringLiteral("Export"), zip_error_code_zip(error),
        QStringLiteral("The document could not be written: %1").arg(QString::fromLocal8Bit(zip_error_strerror(error))));
}

// The package is built in memory: a libzip buffer source kept alive past
// zip_close() holds the finished archive.
Expected<QByteArray> zipPackage(const QList<std::pair<const char *, QByteArray>> &entries)
{
    zip_error_t error;
    zip_error_init(&error);
    const std::unique_ptr<zip_error_t, void (*)(zip_error_t *)> errorGuard(&error, zip_error_fini);

    // An empty, growable buffer source that the archive writes into.
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer)
        return zipFailure(&error);
    const std::unique_ptr<zip_source_t, void (*)(zip_source_t *)> bufferGuard(buffer, zip_source_free);
    // zip_open_from_source takes over one reference; keeping a second lets the buffer survive
    // zip_close and be read back. The guard drops our reference on every return.
    zip_source_keep(buffer); // one reference for the archive, one for us

    zip_t *archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) {
        // On failure the archive has taken no reference, so the one meant for it is dropped here;
        // the guard still drops the kept one.
        zip_source_free(buffer);
        return zipFailure(&error);
    }
    for (const auto &[name, data] : entries) {
        // With freep 0 the entry reads data in place, so every entry's bytes must stay alive until
        // zip_close; the caller's list keeps them.
        zip_source_t *entry = zip_source_buffer(archive, data.constData(), zip_uint64_t(data.size()), 0);
        // A source that could not be added still belongs to the caller and is freed
        // (zip_source_free ignores null). zip_discard then drops the unfinished archive.
        if (!entry || zip_file_add(archive, name, entry, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(entry);
            const Error failure = zipFailure(zip_get_error(archive));
            zip_discard(archive);
            return failure;
        }
    }
    // zip_close writes the whole archive into the buffer. On failure the archive stays open, so
    // its error is read before it is discarded.
    if (zip_close(archive) < 0) {
        const Error failure = zipFailure(zip_get_error(archive));
        zip_discard(archive);
        return failure;
    }

    // The finished archive is read back from the kept buffer in 64 KiB chunks until a read returns
    // 0.
    if (zip_source_open(buffer) < 0)
        return zipFailure(zip_source_error(buffer));
    QByteArray bytes;
    char chunk[65536];
    zip_int64_t n = 0;
    while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0)
        bytes.append(chunk, qsizetype(n));
    // A negative count is a read error; it is remembered before the source is closed and reported
    // after.
    const bool readFailed = n < 0;
    zip_source_close(buffer);
    if (readFailed)
        return zipFailure(zip_source_error(buffer));
    return bytes;
}

} // namespace

const QList<ExportFormatInfo> &exportFormats()
{
    // exportFormatInfo indexes this list by the enum's value, so the entries must stay in the
    // enum's order, one per format.
    static const QList<ExportFormatInfo> formats{
        {ExportFormat::txt, "TXT", "txt", {"txt"}, "TXT", "TXT", "doc.plaintext", false},
        {ExportFormat::srt, "SRT", "srt", {"srt"}, "SRT", "SRT", "captions.bubble", true},
        {ExportFormat::vtt, "VTT", "vtt", {"vtt"}, "VTT", "VTT", "text.badge.plus", true},
        {ExportFormat::csv, "CSV", "csv", {"csv"}, "CSV", "CSV", "tablecells", true},
        {ExportFormat::docx, "DOCX", "docx", {"docx"}, "DOCX", "DOCX", "doc.richtext", false},
        {ExportFormat::pdf, "PDF", "pdf", {"pdf"}, "PDF", "PDF", "doc.richtext.fill", false},
        {ExportFormat::markdown, "Markdown (.md)", "md", {"md"}, "Markdown", "MD", "doc.text.magnifyingglass", false},
        {ExportFormat::html,
         "HTML",
         "html",
         {"html", "htm"},
         "HTML",
         "HTML",
         "chevron.left.forwardslash.chevron.right",
         false},
        {ExportFormat::json, "JSON", "json", {"json"}, "JSON", "JSON", "curlybraces", false},
    };
    return formats;
}

const ExportFormatInfo &exportFormatInfo(ExportFormat format)
{
    return exportFormats().at(qsizetype(format));
}

QJsonObject JSONSegment::toJson() const
{
    return QJsonObject{{QStringLiteral("start"), start}, {QStringLiteral("end"), end}, {QStringLiteral("text"), text}};
}

std::optional<JSONSegment> JSONSegment::fromJson(const QJsonObject &object)
{
    const QJsonValue start = object.value(QStringLiteral("start"));
    const QJsonValue end = object.value(QStringLiteral("end"));
    const QJsonValue text = object.value(QStringLiteral("text"));
    // Every field must be a string; a missing field reads as undefined and rejects the whole
    // segment.
    if (!start.isString() || !end.isString() || !text.isString())
        return std::nullopt;
    return JSONSegment{start.toString(), end.toString(), text.toString()};
}

QJsonObject JSONExport::toJson() const
{
    QJsonObject object{{QStringLiteral("text"), text}};
    if (segments) {
        QJsonArray list;
        for (const JSONSegment &segment : *segments)
            list.append(segment.toJson());
        object.insert(QStringLiteral("segments"), list);
    }
    return object;
}

std::optional<JSONExport> JSONExport::fromJson(const QJsonObject &object)
{
    const QJsonValue text = object.value(QStringLiteral("text"));
    if (!text.isString())
        return std::nullopt;
    JSONExport record{text.toString(), std::nullopt};
    // segments is optional, but when present it must be an array whose every item is an object
    // with three string fields. A single bad item rejects the whole record instead of being
    // skipped.
    if (object.contains(QStringLiteral("segments"))) {
        const QJsonValue list = object.value(QStringLiteral("segments"));
        if (!list.isArray())
            return std::nullopt;
        QList<JSONSegment> segments;
        for (const QJsonValue &item : list.toArray()) {
            const std::optional<JSONSegment> segment = JSONSegment::fromJson(item.toObject());
            if (!item.isObject() || !segment)
                return std::nullopt;
            segments.append(*segment);
        }
        record.segments = segments;
    }
    return record;
}

// No segments give no VTT. Each cue is "start --> end", a line break and the text, with cues
// separated by a blank line. Start "A", end "B" and text "Hi" give "WEBVTT\n\nA --> B\nHi\n".
std::optional<QString> makeVTT(const QList<TranscriptSegment> &segments)
{
    if (segments.isEmpty())
        return std::nullopt;
    QStringList cues;
    cues.reserve(segments.size());
    for (const TranscriptSegment &segment : segments)
        cues += segment.start + QLatin1String(" --> ") + segment.end + QLatin1Char('\n') + segment.text;
    return QLatin1String("WEBVTT\n\n") + cues.join(QLatin1String("\n\n")) + QLatin1Char('\n');
}

std::optional<QString> makeCSV(const QList<TranscriptSegment> &segments, const QString &fallbackText)
{
    const QString header = QStringLiteral("start,end,text");
    // Without segments, the trimmed fallback text becomes one row with empty times: "hello" gives
    // the header, a line break and ,,"hello". Blank text gives none.
    if (segments.isEmpty()) {
        const QString trimmed = trimWhiteSpaceAndLineBreaks(fallbackText);
        if (trimmed.isEmpty())
            return std::nullopt;
        return header + QLatin1String("\n,,") + csvField(trimmed);
    }
    QStringList lines{header};
    lines.reserve(segments.size() + 1);
    // Times are written unquoted and only the text goes through csvField; rows are joined with no
    // trailing line break.
    for (const TranscriptSegment &segment : segments)
        lines += segment.start + QLatin1Char(',') + segment.end + QLatin1Char(',') + csvField(segment.text);
    return lines.join(QLatin1Char('\n'));
}

std::optional<QString> makeMarkdown(const QList<TranscriptSegment> &segments, const QString &text)
{
    const QString trimmed = trimWhiteSpaceAndLineBreaks(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    // Without segments the trimmed text is returned as it is. With segments the text only decides
    // whether anything is exported, and the body is built from the segments alone, as "**[A ->
    // B]** text" paragraphs separated by blank lines.
    if (segments.isEmpty())
        return trimmed;
    QStringList paragraphs;
    paragraphs.reserve(segments.size());
    for (const TranscriptSegment &segment : segments)
        paragraphs += QLatin1String("**[") + segment.start + QLatin1String(" -> ") + segment.end +
                      QLatin1String("]** ") + segment.text;
    return paragraphs.join(QLatin1String("\n\n"));
}

std::optional<QString> makeHTML(const QList<TranscriptSegment> &segments, const QString &text)
{
    const QString trimmed = trimWhiteSpaceAndLineBreaks(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    QString body;
    if (segments.isEmpty()) {
        // Line breaks become <br> after escaping, so the escaping never touches these tags.
        body = QLatin1String("<p>") + htmlEscaped(trimmed).replace(QLatin1Char('\n'), QLatin1String("<br>")) +
               QLatin1String("</p>");
    } else {
        QStringList lines;
        lines.reserve(segments.size());
        for (const TranscriptSegment &segment : segments)
            lines += QLatin1String("<p><strong>[") + segment.start + QLatin1String(" -> ") + segment.end +
                     QLatin1String("]</strong> ") + htmlEscaped(segment.text) + QLatin1String("</p>");
        body = lines.join(QLatin1Char('\n'));
    }
    return QLatin1String("<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                         "<title>Transcript Export</title>\n</head>\n<body>\n") +
           body + QLatin1String("\n</body>\n</html>");
}

std::optional<QString> makeJSON(const QList<TranscriptSegment> &segments, const QString &text)
{
    const QString trimmed = trimWhiteSpaceAndLineBreaks(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    // The segments key is left out entirely when there are none, not written as an empty array.
    JSONExport record{trimmed, std::nullopt};
    if (!segments.isEmpty()) {
        QList<JSONSegment> list;
        list.reserve(segments.size());
        for (const TranscriptSegment &segment : segments)
            list.append(JSONSegment{segment.start, segment.end, segment.text});
        record.segments = list;
    }
    return QString::fromUtf8(writeJson(record.toJson(), {.escapeSlashes = true}));
}

std::optional<Expected<QByteArray>> makeDOCX(const QString &text)
{
    // Only a wholly empty text gives none; a text of blanks still yields a document. The Expected
    // carries libzip's error when the package cannot be built.
    if (text.isEmpty())
        return std::nullopt;
    return zipPackage({{"[Content_Types].xml", QByteArray(kContentTypes)},
                       {"_rels/.rels", QByteArray(kPackageRelationships)},
                       {"word/document.xml", documentXml(text)}});
}

} // namespace velnote
