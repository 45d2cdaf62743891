/*
 * Checks the transcript exporters in two ways: their exact output against expected strings, and
 * whether outside programs can read the files they produce. The checks against expected strings
 * come from one data table; build() maps each row's Format onto the matching make* call, and a
 * std::nullopt result means the exporter produced nothing. DOCX packages are opened in memory with
 * libzip and their paragraphs read back with QXmlStreamReader. LibreOffice, ffmpeg and a Python
 * script get their input through writeTemp and are run through runReader, and only the LibreOffice
 * test skips when its program is missing.
 */
#include "core/export/ExportFormats.h"

#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <zip.h>

using namespace velnote;

namespace
{

using Segments = QList<TranscriptSegment>;

// Two cues that touch, the second starting where the first ends, with dot-separated milliseconds;
// the SRT rows expect commas in their place.
const Segments kTwo{{QStringLiteral("00:00:00.000"), QStringLiteral("00:00:02.500"), QStringLiteral("Hello")},
                    {QStringLiteral("00:00:02.500"), QStringLiteral("00:00:05.000"), QStringLiteral("World")}};

// Holds HTML metacharacters, an already-escaped entity, both quote kinds, a slash, the control
// character U+0001 and non-ASCII text, including a character outside the BMP that takes a
// surrogate pair in QString, so each exporter's escaping shows in one string.
const QString kSpecial = QStringLiteral("Q&A <live> &lt; \"quoted\" it's 24/7\x01 caf\u00e9 \u65e5\u672c \U0001F389");
const Segments kSpecialSegments{{QStringLiteral("01:02:03.456"), QStringLiteral("01:02:04.000"), kSpecial}};

// makeHTML wraps its paragraphs between kHead and kTail, so every HTML row builds its expected
// value as kHead + body + kTail.
const QString kHead = QStringLiteral("<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                                     "<title>Transcript Export</title>\n</head>\n<body>\n");
const QString kTail = QStringLiteral("\n</body>\n</html>");

// Registered as a metatype further down so it can serve as a QTest data column.
enum class Format { srt, vtt, csv, markdown, html, json };

// makeSRT and makeVTT read only the segments; the other four also take the plain text.
std::optional<QString> build(Format format, const Segments &segments, const QString &text)
{
    switch (format) {
    case Format::srt:
        return makeSRT(segments);
    case Format::vtt:
        return makeVTT(segments);
    case Format::csv:
        return makeCSV(segments, text);
    case Format::markdown:
        return makeMarkdown(segments, text);
    case Format::html:
        return makeHTML(segments, text);
    case Format::json:
        return makeJSON(segments, text);
    }
    // Only reached for a value outside the enum, which would then fail the has_value check.
    return std::nullopt;
}

// Returns an empty path if the file can't be opened or fewer bytes are written than given. The
// external reader then fails on that path.
QString writeTemp(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// Runs a program no one here wrote; returns its standard output.
QByteArray runReader(const QString &program, const QStringList &arguments, int timeoutMs = 60000)
{
    // On a timeout, a crash or a nonzero exit it logs the command and stderr and returns
    // "<failed>". No caller's expected output matches that, so the check after it fails: the
    // Python JSON parse gives an empty object, and the ffmpeg contains checks don't match.
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments << process.readAllStandardError();
        return QByteArray("<failed>");
    }
    return process.readAllStandardOutput();
}

// The paragraphs of a DOCX package as a reader sees them, after checking that
// the package parts are there and well-formed.
std::optional<QStringList> docxParagraphs(const QByteArray &bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    // The last argument (freep 0) leaves the QByteArray's bytes with the caller, and they outlive
    // the archive here. ZIP_CHECKCONS asks libzip to check the archive's consistency while
    // opening.
    zip_source_t *source = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    zip_t *archive = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    zip_error_fini(&error);
    // When opening fails the source is still owned here, so it is freed here and not by zip_close.
    if (!archive) {
        zip_source_free(source);
        return std::nullopt;
    }
    // Reads one member in full. A missing member, a failed open or a short read gives
    // std::nullopt.
    auto entry = [archive](const char *name) -> std::optional<QByteArray> {
        zip_stat_t st;
        if (zip_stat(archive, name, 0, &st) != 0)
            return std::nullopt;
        zip_file_t *file = zip_fopen(archive, name, 0);
        QByteArray data(qsizetype(st.size), '\0');
        const bool ok = file && zip_fread(file, data.data(), st.size) == zip_int64_t(st.size);
        if (file)
            zip_fclose(file);
        return ok ? std::optional(data) : std::nullopt;
    };
    const auto contentTypes = entry("[Content_Types].xml");
    const auto relationships = entry("_rels/.rels");
    const auto document = entry("word/document.xml");
    // The three members have been copied into QByteArrays, so the archive can be closed before
    // they are parsed.
    zip_close(archive);
    if (!contentTypes || !relationships || !document)
        return std::nullopt;
    // Reading each file to its end is enough to make QXmlStreamReader report any well-formedness
    // error.
    for (const QByteArray &xml : {*contentTypes, *relationships}) {
        QXmlStreamReader reader(xml);
        while (!reader.atEnd())
            reader.readNext();
        if (reader.hasError())
            return std::nullopt;
    }
    // The content types must declare the main document type, and the root relationships must point
    // at word/document.xml; this is the route a reader takes to the text.
    if (!contentTypes->contains("wordprocessingml.document.main+xml") || !relationships->contains("word/document.xml"))
        return std::nullopt;

    // Only WordprocessingML elements count. Each w:p starts a new paragraph, a w:tab adds a tab,
    // and a w:t adds its text; readElementText consumes the element up to its end tag.
    const QString w = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
    QStringList paragraphs;
    QXmlStreamReader reader(*document);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.namespaceUri() != w)
            continue;
        if (reader.name() == QLatin1String("p"))
            paragraphs += QString();
        else if (reader.name() == QLatin1String("tab"))
            paragraphs.last() += QLatin1Char('\t');
        else if (reader.name() == QLatin1String("t"))
            paragraphs.last() += reader.readElementText();
    }
    // A parse error anywhere in the document part fails the whole read, even if some paragraphs
    // were already collected.
    if (reader.hasError())
        return std::nullopt;
    return paragraphs;
}

} // namespace

Q_DECLARE_METATYPE(Format)

class TestExportFormats : public QObject
{
    Q_OBJECT

private slots:
    void textFormats_data();
    void textFormats();
    void srtNumbersPastNine();
    void jsonRecordRoundTrips();
    void docx_data();
    void docx();
    void docxConvertedByLibreOffice();
    void subtitlesReadByFfmpeg();
    void pythonReadsJsonCsvHtml();
};

// hasContent says whether the exporter must return a value; expected is compared, as UTF-8 bytes,
// only when it does.
void TestExportFormats::textFormats_data()
{
    QTest::addColumn<Format>("format");
    QTest::addColumn<Segments>("segments");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hasContent");
    QTest::addColumn<QString>("expected");

    const QString two = QStringLiteral("Hello\nWorld");
    // SRT numbers its cues from 1, uses commas in the times, puts a blank line between cues and
    // ends with a newline. VTT starts with its header and has no numbers. CSV quotes only the text
    // and has no final newline. JSON keys come out sorted, and "text" holds the whole text.
    QTest::newRow("two srt") << Format::srt << kTwo << two << true
                             << "1\n00:00:00,000 --> 00:00:02,500\nHello\n\n2\n00:00:02,500 --> 00:00:05,000\nWorld\n";
    QTest::newRow("two vtt")
        << Format::vtt << kTwo << two << true
        << "WEBVTT\n\n00:00:00.000 --> 00:00:02.500\nHello\n\n00:00:02.500 --> 00:00:05.000\nWorld\n";
    QTest::newRow("two csv")
        << Format::csv << kTwo << two << true
        << "start,end,text\n00:00:00.000,00:00:02.500,\"Hello\"\n00:00:02.500,00:00:05.000,\"World\"";
    QTest::newRow("two md") << Format::markdown << kTwo << two << true
                            << "**[00:00:00.000 -> 00:00:02.500]** Hello\n\n**[00:00:02.500 -> 00:00:05.000]** World";
    QTest::newRow("two html") << Format::html << kTwo << two << true
                              << kHead +
                                     "<p><strong>[00:00:00.000 -> 00:00:02.500]</strong> Hello</p>\n"
                                     "<p><strong>[00:00:02.500 -> 00:00:05.000]</strong> World</p>" +
                                     kTail;
    QTest::newRow("two json") << Format::json << kTwo << two << true
                              << "{\n  \"segments\" : [\n    {\n      \"end\" : \"00:00:02.500\",\n"
                                 "      \"start\" : \"00:00:00.000\",\n      \"text\" : \"Hello\"\n    },\n"
                                 "    {\n      \"end\" : \"00:00:05.000\",\n      \"start\" : \"00:00:02.500\",\n"
                                 "      \"text\" : \"World\"\n    }\n  ],\n  \"text\" : \"Hello\\nWorld\"\n}";

    // With no segments, SRT and VTT produce nothing, while the other four build from the text.
    // Leading spaces and trailing blank lines are trimmed. CSV joins the lines with a space and
    // leaves start and end empty, HTML joins them with <br>, and JSON has no "segments" key.
    const QString lines = QStringLiteral("  First line\nSecond \"line\" & more\n\n");
    QTest::newRow("lines srt") << Format::srt << Segments{} << lines << false << QString();
    QTest::newRow("lines vtt") << Format::vtt << Segments{} << lines << false << QString();
    QTest::newRow("lines csv") << Format::csv << Segments{} << lines << true
                               << "start,end,text\n,,\"First line Second \"\"line\"\" & more\"";
    QTest::newRow("lines md") << Format::markdown << Segments{} << lines << true
                              << "First line\nSecond \"line\" & more";
    QTest::newRow("lines html") << Format::html << Segments{} << lines << true
                                << kHead + "<p>First line<br>Second &quot;line&quot; &amp; more</p>" + kTail;
    QTest::newRow("lines json") << Format::json << Segments{} << lines << true
                                << "{\n  \"text\" : \"First line\\nSecond \\\"line\\\" & more\"\n}";

    // Whitespace of several kinds, including a no-break space and a paragraph separator. Every
    // format must return nothing for it; the rows are named "blank 0" to "blank 5" after the
    // enum's values.
    const QString blank = QStringLiteral(" \n\t\u00a0\u2029\r\n");
    for (Format format : {Format::srt, Format::vtt, Format::csv, Format::markdown, Format::html, Format::json})
        QTest::addRow("blank %d", int(format)) << format << Segments{} << blank << false << QString();

    // Blank text with one segment: CSV and SRT still build from the segment, but Markdown, HTML
    // and JSON return nothing, so those three need non-blank text.
    const Segments one{{QStringLiteral("00:00:00.000"), QStringLiteral("00:00:01.000"), QStringLiteral("Hi")}};
    QTest::newRow("blank text, segments, csv")
        << Format::csv << one << blank << true << "start,end,text\n00:00:00.000,00:00:01.000,\"Hi\"";
    QTest::newRow("blank text, segments, srt")
        << Format::srt << one << blank << true << "1\n00:00:00,000 --> 00:00:01,000\nHi\n";
    QTest::newRow("blank text, segments, md") << Format::markdown << one << blank << false << QString();
    QTest::newRow("blank text, segments, html") << Format::html << one << blank << false << QString();
    QTest::newRow("blank text, segments, json") << Format::json << one << blank << false << QString();

    // SRT, VTT and Markdown pass the text through unchanged. CSV only doubles the quotes, and HTML
    // escapes &, <, >, " and ' and keeps U+0001.
    QTest::newRow("special srt") << Format::srt << kSpecialSegments << kSpecial << true
                                 << "1\n01:02:03,456 --> 01:02:04,000\n" + kSpecial + "\n";
    QTest::newRow("special vtt") << Format::vtt << kSpecialSegments << kSpecial << true
                                 << "WEBVTT\n\n01:02:03.456 --> 01:02:04.000\n" + kSpecial + "\n";
    QTest::newRow("special csv")
        << Format::csv << kSpecialSegments << kSpecial << true
        << QStringLiteral("start,end,text\n01:02:03.456,01:02:04.000,\"Q&A <live> &lt; \"\"quoted\"\" it's 24/7\x01 "
                          "caf\u00e9 \u65e5\u672c \U0001F389\"");
    QTest::newRow("special md") << Format::markdown << kSpecialSegments << kSpecial << true
                                << "**[01:02:03.456 -> 01:02:04.000]** " + kSpecial;
    QTest::newRow("special html")
        << Format::html << kSpecialSegments << kSpecial << true
        << kHead +
               QStringLiteral("<p><strong>[01:02:03.456 -> 01:02:04.000]</strong> Q&amp;A &lt;live&gt; &amp;lt; "
                              "&quot;quoted&quot; it&#39;s 24/7\x01 caf\u00e9 \u65e5\u672c \U0001F389</p>") +
               kTail;
    const QString jsonSpecial =
        QStringLiteral("\"Q&A <live> &lt; \\\"quoted\\\" it's 24\\/7\\u0001 caf\u00e9 \u65e5\u672c \U0001F389\"");
    QTest::newRow("special json") << Format::json << kSpecialSegments << kSpecial << true
                                  << "{\n  \"segments\" : [\n    {\n      \"end\" : \"01:02:04.000\",\n"
                                     "      \"start\" : \"01:02:03.456\",\n      \"text\" : " +
                                         jsonSpecial + "\n    }\n  ],\n  \"text\" : " + jsonSpecial + "\n}";
    // In CSV the "\n" of a "\r\n" becomes a space and the "\r" stays: "a\r\nb \"c\"" becomes "a\r
    // b \"\"c\"\"" inside the quotes.
    const QString crlf = QStringLiteral("a\r\nb \"c\"");
    QTest::newRow("csv keeps carriage returns")
        << Format::csv << Segments{} << crlf << true << "start,end,text\n,,\"a\r b \"\"c\"\"\"";
}

void TestExportFormats::textFormats()
{
    QFETCH(Format, format);
    QFETCH(Segments, segments);
    QFETCH(QString, text);
    QFETCH(bool, hasContent);
    QFETCH(QString, expected);

    const std::optional<QString> content = build(format, segments, text);
    QCOMPARE(content.has_value(), hasContent);
    if (hasContent)
        QCOMPARE(content->toUtf8(), expected.toUtf8());
}

// Twelve cues, with i running from 0 to 11 and spanning second i to i+1. The cue number is i+1, so
// cue 10 holds text "9" at 00:00:09,000 to 00:00:10,000. This checks two-digit counters and that
// the file ends with a single newline.
void TestExportFormats::srtNumbersPastNine()
{
    Segments segments;
    for (int i = 0; i < 12; ++i)
        segments.append({QStringLiteral("00:00:%1.000").arg(i, 2, 10, QLatin1Char('0')),
                         QStringLiteral("00:00:%1.000").arg(i + 1, 2, 10, QLatin1Char('0')), QString::number(i)});
    const QString srt = *makeSRT(segments);
    QVERIFY(srt.startsWith(QLatin1String("1\n00:00:00,000")));
    QVERIFY(srt.contains(QLatin1String("\n\n10\n00:00:09,000 --> 00:00:10,000\n9\n\n11\n")));
    QVERIFY(srt.endsWith(QLatin1String("\n\n12\n00:00:11,000 --> 00:00:12,000\n11\n")));
}

void TestExportFormats::jsonRecordRoundTrips()
{
    // The text is given with a trailing newline but decodes as kSpecial without one, so makeJSON
    // trims the text it stores.
    const QString json = *makeJSON(kSpecialSegments, kSpecial + QLatin1String("\n"));
    const auto decoded = JSONExport::fromJson(QJsonDocument::fromJson(json.toUtf8()).object());
    QVERIFY(decoded);
    QCOMPARE(*decoded, (JSONExport{kSpecial, QList<JSONSegment>{{kSpecialSegments[0].start, kSpecialSegments[0].end,
                                                                 kSpecialSegments[0].text}}}));

    // Without segments the "segments" key is left out, and fromJson decodes it as an empty
    // optional rather than an empty list.
    const auto withoutSegments = JSONExport::fromJson(QJsonDocument::fromJson(makeJSON({}, "x")->toUtf8()).object());
    QVERIFY(withoutSegments && !withoutSegments->segments);
    // A segment lacking one of its keys does not decode.
    QVERIFY(!JSONExport::fromJson(
        QJsonDocument::fromJson(R"({"text":"t","segments":[{"start":"a","text":"b"}]})").object()));
}

// Unlike the text formats, DOCX keeps whitespace-only text and builds a paragraph of its spaces.
void TestExportFormats::docx_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("paragraphs");

    QTest::newRow("lines") << QStringLiteral("Hello\nWorld") << QStringList{"Hello", "World"};
    QTest::newRow("blanks are built") << QStringLiteral("  ") << QStringList{"  "};
    // The expected list shows the control characters, U+FFFF, U+FFFE and the lone surrogate
    // removed, "\n", "\r\n" and the later separators splitting paragraphs (so "\n\n" leaves an
    // empty one), and the tab kept inside its paragraph.
    QTest::newRow("escaping and forbidden characters")
        << QStringLiteral("a\x01\x1f b<&>\"'\n\nc\td\r\ne\uffff\ufffe\x0b\u2029f") + QChar(0xd800)
        << QStringList{"a b<&>\"'", "", "c\td", "e", "", "f"};
    QTest::newRow("non-ASCII") << QStringLiteral("caf\u00e9 \u65e5\u672c \U0001F389")
                               << QStringList{QStringLiteral("caf\u00e9 \u65e5\u672c \U0001F389")};
}

void TestExportFormats::docx()
{
    QFETCH(QString, text);
    QFETCH(QStringList, paragraphs);

    // The result is checked at two levels: makeDOCX must return a value, and that value must hold
    // content. An empty text gives no result at all.
    const auto docx = makeDOCX(text);
    QVERIFY(docx && docx->hasValue());
    const auto read = docxParagraphs(docx->value());
    QVERIFY(read);
    QCOMPARE(*read, paragraphs);
    QVERIFY(!makeDOCX(QString()));
}

void TestExportFormats::docxConvertedByLibreOffice()
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        QSKIP("LibreOffice is not installed");
    QTemporaryDir dir;
    const QString text = QStringLiteral("Hello \"W\" & <b>\x01\nsecond\tline caf\u00e9 \u65e5\u672c\n\nlast");
    const QString path = writeTemp(dir, QStringLiteral("t.docx"), makeDOCX(text)->value());
    // A user profile inside the temporary folder keeps the conversion away from the user's own
    // LibreOffice profile.
    runReader(soffice, {"-env:UserInstallation=file://" + dir.filePath(QStringLiteral("profile")), "--headless",
                        "--convert-to", "txt:Text", path, "--outdir", dir.filePath(QStringLiteral("out"))},
              // LibreOffice's first start builds a profile: slow on a busy machine.
              240000);
    QFile converted(dir.filePath(QStringLiteral("out/t.txt")));
    QVERIFY(converted.open(QIODevice::ReadOnly));
    QByteArray read = converted.readAll();
    // The text export may start with a UTF-8 byte order mark, which is removed before comparing.
    if (read.startsWith("\xef\xbb\xbf"))
        read.remove(0, 3);
    // U+0001 is gone, the markup-like text stays literal, the blank line remains, and the
    // converter adds a final newline.
    QCOMPARE(QString::fromUtf8(read),
             QStringLiteral("Hello \"W\" & <b>\nsecond\tline caf\u00e9 \u65e5\u672c\n\nlast\n"));
}

void TestExportFormats::subtitlesReadByFfmpeg()
{
    QTemporaryDir dir;
    for (const QString &name : {QStringLiteral("two.srt"), QStringLiteral("two.vtt")}) {
        const QString content = name.endsWith(QLatin1String("srt")) ? *makeSRT(kTwo) : *makeVTT(kTwo);
        const QString path = writeTemp(dir, name, content.toUtf8());
        // Read as subtitles, written back out as SRT by ffmpeg itself.
        const QByteArray out =
            runReader(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-i", path, "-f", "srt", "-"});
        QVERIFY2(out.contains("00:00:00,000 --> 00:00:02,500\nHello") &&
                     out.contains("00:00:02,500 --> 00:00:05,000\nWorld"),
                 out.constData());
    }
}

void TestExportFormats::pythonReadsJsonCsvHtml()
{
    QTemporaryDir dir;
    const QString json = writeTemp(dir, "t.json", makeJSON(kSpecialSegments, kSpecial)->toUtf8());
    // Segments with an empty text: four rows, the header plus three cues. The special cue must
    // survive quoting and come back whole.
    const QString csv = writeTemp(dir, "t.csv", makeCSV(kTwo + kSpecialSegments, {})->toUtf8());
    const QString html = writeTemp(dir, "t.html", makeHTML(kSpecialSegments, kSpecial)->toUtf8());
    const QString htmlPlain = writeTemp(dir, "p.html", makeHTML({}, "a & b\n<c>")->toUtf8());
    // VELNOTE_PYTHON and VELNOTE_EXPORT_READERS come from the build. The script's stdout is
    // expected to be one JSON object with keys json, csv, html and htmlPlain.
    const QByteArray out =
        runReader(QStringLiteral(VELNOTE_PYTHON), {QStringLiteral(VELNOTE_EXPORT_READERS), json, csv, html, htmlPlain});
    const QJsonObject read = QJsonDocument::fromJson(out).object();
    QVERIFY2(!read.isEmpty(), out.constData());

    QCOMPARE(read["json"].toObject()["text"].toString(), kSpecial);
    QCOMPARE(read["json"].toObject()["segments"].toArray().at(0).toObject()["text"].toString(), kSpecial);
    const QJsonArray rows = read["csv"].toArray();
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows.at(0).toVariant().toStringList(), (QStringList{"start", "end", "text"}));
    QCOMPARE(rows.at(2).toVariant().toStringList(), (QStringList{"00:00:02.500", "00:00:05.000", "World"}));
    QCOMPARE(rows.at(3).toVariant().toStringList(), (QStringList{"01:02:03.456", "01:02:04.000", kSpecial}));
    QCOMPARE(read["html"].toObject()["title"].toString(), QStringLiteral("Transcript Export"));
    QCOMPARE(read["html"].toObject()["paragraphs"].toVariant().toStringList(),
             QStringList{"[01:02:03.456 -> 01:02:04.000] " + kSpecial});
    // The HTML built from text alone comes back as one paragraph, with the line break shown as "|"
    // in the reader's output and the & and <c> unescaped.
    QCOMPARE(read["htmlPlain"].toObject()["paragraphs"].toVariant().toStringList(), QStringList{"a & b|<c>"});
}

VELNOTE_TEST_CORE_MAIN(TestExportFormats)

#include "tst_exportformats.moc"
