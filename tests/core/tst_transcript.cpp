/*
 * Unit tests, driven by QtTest data tables, for the helpers that turn whisper-cli console output
 * into transcript text, timed segments, progress with an ETA, search hits and word and character
 * counts. Most slots pair a _data function that builds named rows with a checking function that
 * fetches each column and compares the helper's result. The tracker tests feed each output to
 * WhisperOutputTracker at every split point and in random chunks, and require it to agree at each
 * step with the whole-text functions. The toString specializations let failed comparisons of
 * segments, matches and highlight ranges print readable values.
 */
#include "core/TranscriptProgress.h"
#include "core/TranscriptSearch.h"
#include "core/TranscriptSegments.h"
#include "core/TranscriptText.h"
#include "core/WhisperOutputTracker.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <limits>

using namespace velnote;

using SegmentList = QList<TranscriptSegment>;
using MatchList = QList<Match>;
using RangeList = QList<HighlightRange>;

namespace QTest
{
// Lets QCOMPARE print a segment as start, end and text when two segment lists differ; qstrdup
// hands QtTest a heap copy, and QtTest frees it.
template <> char *toString(const TranscriptSegment &s)
{
    // The multi-argument arg fills %1 to %3 in one pass, so a '%' inside the segment text is not
    // substituted again.
    return qstrdup(qPrintable(QStringLiteral("{%1 | %2 | %3}").arg(s.start, s.end, s.text)));
}
template <> char *toString(const Match &m)
{
    return qstrdup(qPrintable(QStringLiteral("{line %1, start %2, length %3}").arg(m.line).arg(m.start).arg(m.length)));
}
template <> char *toString(const HighlightRange &r)
{
    // A current range prints with a suffix, for example {4+3 current}; other ranges print as
    // {0+3}.
    return qstrdup(
        qPrintable(QStringLiteral("{%1+%2%3}").arg(r.position).arg(r.length).arg(r.isCurrent ? " current" : "")));
}
} // namespace QTest

namespace
{

// A well-formed time pair put before text to make a line timed; the segment rows show it reads as
// 0 to 2 seconds.
const QString stamp = QStringLiteral("[00:00:00.000 --> 00:00:02.000]");

// Data functions call this while building rows, so a missing fixture stops the whole run with
// qFatal instead of failing one row.
QString fixture(const QString &name)
{
    QFile file(QStringLiteral(VELNOTE_TEST_FIXTURES_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(file.fileName()));
    return QString::fromUtf8(file.readAll());
}

// Builds an expected segment from Latin-1 time literals; the text stays a QString so rows can hold
// any script.
TranscriptSegment seg(const char *start, const char *end, const QString &text)
{
    return {QString::fromLatin1(start), QString::fromLatin1(end), text};
}

} // namespace

// QtTest runs each X_data slot before its namesake and then runs the namesake once per row it
// added.
class TranscriptTest : public QObject
{
    Q_OBJECT
private slots:
    void linesAndClasses();
    void transcriptTextCases_data();
    void transcriptTextCases();
    void stripLeadingDashCases_data();
    void stripLeadingDashCases();
    void shownTextAndCounts_data();
    void shownTextAndCounts();
    void segmentCases_data();
    void segmentCases();
    void srtCases_data();
    void srtCases();
    void timestampSecondsCases_data();
    void timestampSecondsCases();
    void progressCases_data();
    void progressCases();
    void batchProgress();
    void formatDurationCases_data();
    void formatDurationCases();
    void searchCases_data();
    void searchCases();
    void searchStepping();
    void trackerMatchesWholeTextReading_data();
    void trackerMatchesWholeTextReading();
    // Reuses the tracker rows so that the append-based reader is checked on the same outputs.
    void appendedPartsRebuildTheTexts_data() { trackerMatchesWholeTextReading_data(); }
    void appendedPartsRebuildTheTexts();
};

// Checks line splitting, the incremental recording of line starts, and the white-space classes.
void TranscriptTest::linesAndClasses()
{
    // An empty string is one empty line, not zero lines.
    QCOMPARE(splitLines(QString()), QStringList{QString()});
    // CR, LF, U+2028 and U+0085 each end a line on their own, so CR LF leaves an empty line
    // between a and b, and the trailing break leaves a final empty line: five entries.
    QCOMPARE(splitLines(QStringLiteral("a\r\nb\u2028c\u0085")), (QStringList{"a", "", "b", "c", ""}));
    // Lines brought up to date from any point read as the whole text's, the
    // rest arriving at once or a character at a time.
    const QString text = QStringLiteral("ab\r\n\ncd\u2028e\u0085 f\n");
    // Rebuilds the line list from recorded starts through lineAt, so it can be compared with
    // splitLines.
    const auto linesOf = [&text](const QList<qsizetype> &starts) {
        QStringList lines;
        for (qsizetype i = 0; i < starts.size(); ++i)
            lines.append(lineAt(text, starts, i).toString());
        return lines;
    };
    // Every split point is tried, including the one that falls between the CR and the LF, so a
    // break cut in two by a delivery must still be read the same way.
    for (qsizetype split = 0; split <= text.size(); ++split) {
        QList<qsizetype> whole{0};
        // The third argument is where the newly seen characters begin in the text passed; the
        // first part is scanned from 0 and the rest from split.
        addLineStarts(whole, QStringView(text).first(split), 0);
        addLineStarts(whole, text, split);
        QCOMPARE(linesOf(whole), splitLines(text));
        QList<qsizetype> stepped{0};
        addLineStarts(stepped, QStringView(text).first(split), 0);
        // Stepped feeding: each call sees the text one character longer and is told that only its
        // last character is new.
        for (qsizetype end = split + 1; end <= text.size(); ++end)
            addLineStarts(stepped, QStringView(text).first(end), end - 1);
        QCOMPARE(linesOf(stepped), splitLines(text));
    }
    // Our white space is tab plus Zs; line breaks are a class of their own.
    QVERIFY(isWhiteSpace(U'\t') && isWhiteSpace(U'\u00A0') && isWhiteSpace(U'\u3000'));
    // LF and U+2028 are line breaks, not white space, and U+200B is neither.
    QVERIFY(!isWhiteSpace(U'\n') && !isWhiteSpace(U'\u2028') && !isWhiteSpace(U'\u200B'));
    // Trimming stops at the LF from the end, so the space before it stays: only the leading NBSP,
    // tab and space go.
    QCOMPARE(trimWhiteSpace(QStringLiteral("\u00A0\t x \n")), QStringLiteral("x \n"));
    // This variant also removes line breaks, so the leading U+2029 and the trailing CR LF go with
    // the blanks.
    QCOMPARE(trimWhiteSpaceAndLineBreaks(QStringLiteral("\u2029\t x \r\n")), QStringLiteral("x"));
    // Over every code point below U+3100, which covers U+3000, the two classes together match
    // isUnicodeWhiteSpace exactly.
    for (char32_t c = 0; c < 0x3100; ++c)
        QCOMPARE(isUnicodeWhiteSpace(c), isWhiteSpaceOrLineBreak(c));
}

// Each row pairs raw output with what transcriptText and extractTranscriptText give; rows without
// a usable timed line expect the second to be empty.
void TranscriptTest::transcriptTextCases_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("transcript");
    QTest::addColumn<QString>("timedOnly"); // extractTranscriptText (batch)

    // Log lines before and after the timed line are dropped, and the run of blanks after the stamp
    // is trimmed.
    QTest::newRow("log lines around one timed line")
        << "whisper_init_from_file: loading\nmain: processing 'a.wav' (160000 samples, 10.0 sec)\n\n" + stamp +
               "   Hello there\n\nwhisper_print_timings: total = 1 ms\n"
        << "Hello there"
        << "Hello there";
    // A whisper_print line between timed lines is skipped without ending the run of timed lines.
    QTest::newRow("whisper_print lines do not end the block")
        << stamp + "  A\nwhisper_print_timings: x\n" + stamp + "  B"
        << "A\nB"
        << "A\nB";
    // Blank lines, even ones holding a space and a tab, are skipped; a plain line such as "noise"
    // ends the run, so C after it is lost.
    QTest::newRow("blank lines skipped, other lines end the block")
        << stamp + " A\n\n \t\n" + stamp + " B\nnoise\n" + stamp + " C"
        << "A\nB"
        << "A\nB";
    // A line starting with '[' that has no ']' is kept whole with its indent; a stamp followed
    // only by blanks gives nothing; text right after the stamp with no space is still read.
    QTest::newRow("unclosed bracket taken whole, empty text dropped")
        << stamp + " A\n  [no closing\n" + stamp + "   \n" + stamp + "B"
        << "A\n  [no closing\nB"
        << "A\n  [no closing\nB";
    // Blanks before the stamp, a no-break space included, still leave the line timed.
    QTest::newRow("indented timed lines") << " \t" + stamp + "  A\n\u00A0" + stamp + " B"
                                          << "A\nB"
                                          << "A\nB";
    QTest::newRow("CR LF endings") << stamp + " A\r\n" + stamp + " B\r\n"
                                   << "A\nB"
                                   << "A\nB";
    // With no timed line transcriptText falls back to the plain lines, trimmed, and drops
    // log-looking ones whatever their case; a bare "processing" stays while "processing 'x'" goes,
    // and extractTranscriptText gives nothing.
    QTest::newRow("fallback drops log lines in any case")
        << "whisper_init: x\n  Hello  \n  Main: foo\nWARNING: bar\nprocessing\nprocessing 'x'\nabc 16 samples, 1\n"
           "see whisper.cpp\nGGML_x\nBuild Info: 1\nerror: failed to read audio file\n\nKeep me"
        << "Hello\nprocessing\nKeep me"
        << "";
    // Audio-reading and decoder lines placed before the timed line never reach the transcript.
    QTest::newRow("recogniser diagnostics never count")
        << "read_audio_data: reading audio data from 'a.m4a' ...\nread_audio_data: trying to decode with ffmpeg\n"
           "[mp3float @ 0x55d0c0a0b2c0] Could not update timestamps for skipped samples.\n"
           "main: processing 'a.m4a' (160000 samples, 10.0 sec)\n\n" +
               stamp + "  A\n"
        << "A"
        << "A";
    // Decoder errors and exception text with no transcript line leave both readers empty.
    QTest::newRow("diagnostics alone leave nothing")
        << "read_audio_data: trying to decode with miniaudio\n[mov,mp4,m4a,3gp,3g2,mj2 @ 0x56350b4c1200] moov atom "
           "not found\nterminate called after throwing an instance of 'std::out_of_range'\n  what():  map::at\n"
        << ""
        << "";
    // Only "[name @ 0x" followed by hex digits and "]" marks a decoder line to drop; "the start"
    // and "0xzz" fail that shape, so those lines keep the words after the bracket.
    QTest::newRow("bracketed speech is no FFmpeg line") << "[music @ the start] la\n[x @ 0x12] y\n[x @ 0xzz] z"
                                                        << "la\nz"
                                                        << "la\nz";
    // whisper-cli's own answer to an input file removed after it was picked.
    QTest::newRow("usage text after a rejected input") << "kept\n" + fixture("whisper-cli-usage.txt") << "kept"
                                                       << "";
    // A stamp with blank text does not make the output timed, so the plain line becomes the
    // fallback transcript.
    QTest::newRow("timed lines without text fall back") << stamp + "  \nplain words"
                                                        << "plain words"
                                                        << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void TranscriptTest::transcriptTextCases()
{
    QFETCH(QString, output);
    QFETCH(QString, transcript);
    QFETCH(QString, timedOnly);
    QCOMPARE(transcriptText(output), transcript);
    QCOMPARE(extractTranscriptText(output), timedOnly);
}

// Rows for stripLeadingDash: only an ASCII hyphen followed by a space counts as a marker, at most
// one is removed, and the result is then trimmed.
void TranscriptTest::stripLeadingDashCases_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("stripped");
    // The marker goes, and the blanks on both sides are trimmed.
    QTest::newRow("blanks around") << "  - Hello  "
                                   << "Hello";
    QTest::newRow("marker only") << "- "
                                 << "";
    // A hyphen with no blank after it, an en dash, or a hyphen followed by a tab leaves the line
    // unchanged.
    QTest::newRow("no blank after hyphen") << "-Hello"
                                           << "-Hello";
    QTest::newRow("en dash") << "\u2013 Hello"
                             << "\u2013 Hello";
    QTest::newRow("hyphen and tab") << "-\tHello"
                                    << "-\tHello";
    // Only the first marker is removed, so "- - Hello" keeps one.
    QTest::newRow("two markers lose one") << "- - Hello"
                                          << "- Hello";
    // Without a marker nothing is trimmed, so the indent stays.
    QTest::newRow("no marker keeps indent") << "  Hello"
                                            << "  Hello";
    // Unicode white space around a marker is trimmed like ASCII blanks.
    QTest::newRow("Unicode white space before") << "\u3000\u00A0- Hi\u00A0"
                                                << "Hi";
    // A combining mark on the hyphen stops it being a marker.
    QTest::newRow("hyphen with a combining mark") << "-\u0301 Hi"
                                                  << "-\u0301 Hi";
    QTest::newRow("lone hyphen") << " -"
                                 << " -";
}

void TranscriptTest::stripLeadingDashCases()
{
    QFETCH(QString, line);
    QFETCH(QString, stripped);
    QCOMPARE(stripLeadingDash(line), stripped);
}

// outputText uses the raw output when it is not empty and otherwise the stored transcript;
// countsText then counts words and user-perceived characters.
void TranscriptTest::shownTextAndCounts_data()
{
    QTest::addColumn<QString>("rawOutput");
    QTest::addColumn<QString>("transcript");
    QTest::addColumn<bool>("stripDashes");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("counts");

    const QString dashed = stamp + " - Hello\n" + stamp + "   - world";
    // A lone hyphen counts as a word, so "- Hello\n- world" gives 4 words; the line break counts
    // as a character: 7 + 1 + 7 = 15.
    QTest::newRow("raw output cleaned") << dashed << "stored" << false << "- Hello\n- world"
                                        << "4 words \u00B7 15 chars";
    QTest::newRow("strip switch on") << dashed << "stored" << true << "Hello\nworld"
                                     << "2 words \u00B7 11 chars";
    // Empty raw output falls back to the stored transcript, stripped line by line; "a\nb" is 2
    // words and 3 characters.
    QTest::newRow("stored transcript without output") << ""
                                                      << " - a\n- b" << true << "a\nb"
                                                      << "2 words \u00B7 3 chars";
    // A single blank is non-empty output, so it wins over the stored text and cleans to nothing: 0
    // and 0.
    QTest::newRow("one blank is output too") << " "
                                             << "stored" << false << ""
                                             << "0 words \u00B7 0 chars";
    // Each blank in a run counts as a character: 5 + 2 + 5 + 1 + 3 = 16.
    QTest::newRow("words and characters") << ""
                                          << "Hello  world\nfoo" << false << "Hello  world\nfoo"
                                          << "3 words \u00B7 16 chars";
    // Characters are grapheme clusters: the joined family emoji is one, e with a combining acute
    // is one, plus the space, giving 3.
    QTest::newRow("emoji is one character") << ""
                                            << "\U0001F468\u200D\U0001F469\u200D\U0001F467 e\u0301" << false
                                            << "\U0001F468\u200D\U0001F469\u200D\U0001F467 e\u0301"
                                            << "2 words \u00B7 3 chars";
    // A consonant joins a consonant and a virama before it; an emoji is never cut.
    QTest::newRow("emoji after Devanagari") << ""
                                            << "\u0928\u092E\u0938\u094D\u0924\u0947 \U0001F600 ok" << false
                                            << "\u0928\u092E\u0938\u094D\u0924\u0947 \U0001F600 ok"
                                            << "3 words \u00B7 8 chars";
    // The Thai word reads as four clusters (the two vowel signs join the consonants before them),
    // plus 5 more gives 9.
    QTest::newRow("emoji after Thai") << ""
                                      << "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35 \U0001F600 ok" << false
                                      << "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35 \U0001F600 ok"
                                      << "3 words \u00B7 9 chars";
    // U+2028 and CR LF both split words; CR LF is one character, so a, separator, b, CR LF and c
    // make 5.
    QTest::newRow("line separators split words") << ""
                                                 << "a\u2028b\r\nc" << false << "a\u2028b\r\nc"
                                                 << "3 words \u00B7 5 chars";
}

void TranscriptTest::shownTextAndCounts()
{
    QFETCH(QString, rawOutput);
    QFETCH(QString, transcript);
    QFETCH(bool, stripDashes);
    QFETCH(QString, shown);
    QFETCH(QString, counts);
    const QString text = outputText(rawOutput, transcript, stripDashes);
    QCOMPARE(text, shown);
    QCOMPARE(countsText(text), counts);
}

// Rows for parseSegments and parseWindowSegments; seconds holds each segment's start and end in
// order.
void TranscriptTest::segmentCases_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("stripDashes");
    QTest::addColumn<SegmentList>("segments");
    QTest::addColumn<QList<double>>("seconds"); // start, end of each

    QTest::newRow("one line") << "main: x\n[00:00:01.000 --> 00:00:03.500]  Good morning\n"
                              << false << SegmentList{seg("00:00:01.000", "00:00:03.500", "Good morning")}
                              << QList<double>{1.0, 3.5};
    // Hours are not limited to a day: 99*3600 + 59*60 + 59.999 = 359999.999 seconds.
    QTest::newRow("beyond a day") << "[99:59:59.999 --> 99:59:59.999] x" << false
                                  << SegmentList{seg("99:59:59.999", "99:59:59.999", "x")}
                                  << QList<double>{99 * 3600 + 59 * 60 + 59.999, 99 * 3600 + 59 * 60 + 59.999};
    // A stamp needs two-digit hours and three-digit milliseconds; a one-digit hour or two-digit
    // milliseconds gives no segment.
    QTest::newRow("malformed stamps") << "[0:00:01.000 --> 00:00:02.000] a\n[00:00:01.00 --> 00:00:02.000] b" << false
                                      << SegmentList{} << QList<double>{};
    // The stamp need not start the line, and a segment whose text is only blanks is skipped.
    QTest::newRow("stamp after other text, blank text skipped")
        << "noise [00:00:01.000 --> 00:00:02.000] text\n[00:00:02.000 --> 00:00:03.000]   \t" << false
        << SegmentList{seg("00:00:01.000", "00:00:02.000", "text")} << QList<double>{1, 2};
    // With stripping on, one marker is removed per segment, so "- - x" becomes "- x".
    QTest::newRow("strip on") << stamp + "  - Hi\n" + stamp + " - - x" << true
                              << SegmentList{seg("00:00:00.000", "00:00:02.000", "Hi"),
                                             seg("00:00:00.000", "00:00:02.000", "- x")}
                              << QList<double>{0, 2, 0, 2};
    QTest::newRow("strip off") << stamp + "  - Hi" << false << SegmentList{seg("00:00:00.000", "00:00:02.000", "- Hi")}
                               << QList<double>{0, 2};
    // Unlike transcriptText there is no fallback: without stamps both lists are empty.
    QTest::newRow("no stamps") << "just words\nmore" << false << SegmentList{} << QList<double>{};
    // Unicode digits match but do not read as numbers.
    QTest::newRow("Arabic-Indic digits")
        << "[\u0660\u0660:\u0660\u0660:\u0660\u0661.\u0660\u0660\u0660 --> 00:00:02.000] x" << false
        << SegmentList{seg("", "00:00:02.000", "x")} << QList<double>{0, 2};
}

void TranscriptTest::segmentCases()
{
    QFETCH(QString, output);
    QFETCH(bool, stripDashes);
    QFETCH(SegmentList, segments);
    QFETCH(QList<double>, seconds);
    // Sets the expected start to the Arabic-Indic stamp text that parseSegments keeps as it is.
    if (QTest::currentDataTag() == QByteArray("Arabic-Indic digits"))
        segments[0].start = QStringLiteral("\u0660\u0660:\u0660\u0660:\u0660\u0661.\u0660\u0660\u0660");
    QCOMPARE(parseSegments(output, stripDashes), segments);
    // The window list must have one entry per segment with the same text, and its times in seconds
    // sit at 2i and 2i+1 of the seconds column.
    const QList<TranscriptWindowSegment> window = parseWindowSegments(output, stripDashes);
    QCOMPARE(window.size(), segments.size());
    for (qsizetype i = 0; i < window.size(); ++i) {
        QCOMPARE(window[i].text, segments[i].text);
        QCOMPARE(window[i].startSeconds, seconds[2 * i]);
        QCOMPARE(window[i].endSeconds, seconds[2 * i + 1]);
    }
}

// SRT rows: a cue's text lines are joined with a space and trimmed, and the comma before the
// milliseconds becomes a dot.
void TranscriptTest::srtCases_data()
{
    QTest::addColumn<QString>("srt");
    QTest::addColumn<SegmentList>("segments");
    QTest::newRow("cue with two text lines")
        << "1\n00:00:01,000 --> 00:00:02,500\nHello\nthere\n\n2\n00:00:03,000 --> 00:00:04,000\nAgain\n"
        << SegmentList{seg("00:00:01.000", "00:00:02.500", "Hello there"),
                       seg("00:00:03.000", "00:00:04.000", "Again")};
    // Dropped cues: one with no text, one with no timing line, and one timed with dots instead of
    // commas; in cue 4 a line of blanks does not end the cue and the trimmed text is "Kept".
    QTest::newRow("skipped cues")
        << "1\n00:00:01,000 --> 00:00:02,000\n\n2\nno timing\ntext\n\n3\n00:00:01.000 --> 00:00:02.000\nDot\n\n"
           "4\n00:00:05,000 --> 00:00:06,000\n   \n  Kept  \n"
        << SegmentList{seg("00:00:05.000", "00:00:06.000", "Kept")};
    QTest::newRow("empty") << "" << SegmentList{};
}

void TranscriptTest::srtCases()
{
    QFETCH(QString, srt);
    QFETCH(SegmentList, segments);
    QCOMPARE(parseSRT(srt), segments);
}

// Rows for timestampSeconds: empty parts are dropped, exactly three must remain, and a part that
// is not a number counts as 0.
void TranscriptTest::timestampSecondsCases_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<double>("seconds"); // -1: nothing
    QTest::newRow("usual") << "00:01:02.345" << 62.345;
    // "::01:02:03" leaves 01, 02 and 03: 3600 + 120 + 3 = 3723.
    QTest::newRow("empty parts dropped") << "::01:02:03" << 3723.0;
    // "a" and "1 " (trailing space) both read as 0, leaving only the 3 seconds.
    QTest::newRow("not numbers count 0") << "a:1 :3" << 3.0;
    QTest::newRow("two parts") << "01:02" << -1.0;
    QTest::newRow("four parts") << "1:2:3:4" << -1.0;
}

void TranscriptTest::timestampSecondsCases()
{
    QFETCH(QString, time);
    QFETCH(double, seconds);
    const std::optional<double> value = timestampSeconds(time);
    // An empty optional is compared as -1, matching the row's marker for nothing.
    QCOMPARE(value.value_or(-1.0), seconds);
}

// Rows for progress: the first processing line gives the length, and the end of the last timed
// line divided by it gives progress, capped at 1; the ETA comes from 30 seconds elapsed.
void TranscriptTest::progressCases_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<double>("progress"); // -1: none
    QTest::addColumn<QString>("eta");

    const QString length120 = QStringLiteral("main: processing 'a.wav' (1920000 samples, 120 sec), 4 threads\n");
    // Without a processing line there is no progress value and the ETA still reads "Estimating…".
    QTest::newRow("no processing line") << stamp + " x\n" << -1.0 << "Estimating\u2026";
    // A known length but no timed line gives progress 0, and no ETA is worked out from it.
    QTest::newRow("length known, no timed line") << "main: processing 'a.wav' (1928000 samples, 120.5 sec)\n"
                                                 << 0.0 << "Estimating\u2026";
    // End 60 of 120 gives 0.5; 30 s elapsed times (1 - 0.5) / 0.5 leaves 30 s.
    QTest::newRow("half way after 30 s") << length120 + "[00:00:30.000 --> 00:01:00.000]  x\n" << 0.5 << "ETA: 30s";
    // 121 of 120 is capped to 1.0, leaving an ETA of 0 s.
    QTest::newRow("past the stated length") << length120 + "[00:01:00.000 --> 00:02:01.000]  x\n" << 1.0 << "ETA: 0s";
    // A zero length reads as done, not as a division by zero.
    QTest::newRow("zero length") << "processing 'a' (0 samples, 0 sec)\n" << 1.0 << "ETA: 0s";
    // The later 60-second line is ignored; reading it would make 60 of 60 and progress 1.0.
    QTest::newRow("only the first processing line counts")
        << length120 + "processing 'b.wav' (16 samples, 60 sec)\n[00:00:30.000 --> 00:01:00.000] x" << 0.5
        << "ETA: 30s";
    // End 30 of 120 gives 0.25, and 30 * 0.75 / 0.25 = 90 s, shown as "1m 30s".
    QTest::newRow("the last timed line counts, not the latest time")
        << length120 + "[00:01:00.000 --> 00:01:30.000] x\n[00:00:00.000 --> 00:00:30.000] y" << 0.25 << "ETA: 1m 30s";
    // The CR inside the quoted name breaks the line, so no processing line matches.
    QTest::newRow("a processing line across a line break does not count")
        << "processing 'a\rb' (16 samples, 10 sec)\n" + stamp << -1.0 << "Estimating\u2026";
}

void TranscriptTest::progressCases()
{
    QFETCH(QString, output);
    QFETCH(double, progress);
    QFETCH(QString, eta);
    // The state reads time through this lambda, so moving now by 30 seconds after startRun fixes
    // the elapsed time at exactly 30 s.
    QDateTime now = QDateTime::fromSecsSinceEpoch(1000000, Qt::UTC);
    TranscriptProgress state([&now] { return now; });
    state.startRun();
    now = now.addSecs(30);
    state.updateProgress(output);
    QCOMPARE(state.progress.value_or(-1.0), progress);
    QCOMPARE(state.etaText, eta);
    // finish sets progress to 1 and the text to "Done" whatever came before.
    state.finish();
    QCOMPARE(state.progress, std::optional<double>(1.0));
    QCOMPARE(state.etaText, QStringLiteral("Done"));
}

// Batch progress spreads one file's share over the file count: file 1 of 3 at 5 of 10 seconds
// gives (1 + 0.5) / 3 = 0.5.
void TranscriptTest::batchProgress()
{
    const QString output = QStringLiteral("processing 'a' (16 samples, 10 sec)\n[00:00:00.000 --> 00:00:05.000] x");
    TranscriptProgress state;
    state.startRun();
    state.updateProgress(output, 1, 3); // second of three files, half done
    QCOMPARE(state.progress, std::optional<double>(0.5));
    state.totalDuration.reset();
    // After the stored length is cleared, a count of 0 is treated as 1, so file 0 at half way
    // gives 0.5.
    state.updateProgress(output, 0, 0); // no files counts as one
    QCOMPARE(state.progress, std::optional<double>(0.5));
}

// Rows for formatDuration: seconds are rounded half up, leading zero units are left out, and NaN
// and negatives show "0s".
void TranscriptTest::formatDurationCases_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0.0 << "0s";
    QTest::newRow("42") << 42.0 << "42s";
    QTest::newRow("half rounds up") << 0.5 << "1s";
    // 59.5 rounds to 60, which carries into a minute.
    QTest::newRow("59.5") << 59.5 << "1m 0s";
    QTest::newRow("185") << 185.0 << "3m 5s";
    // 3599.4 rounds down to 3599, still under an hour.
    QTest::newRow("just short of an hour") << 3599.4 << "59m 59s";
    QTest::newRow("3600") << 3600.0 << "1h 0m 0s";
    QTest::newRow("3725") << 3725.0 << "1h 2m 5s";
    QTest::newRow("not a number") << std::nan("") << "0s";
    QTest::newRow("negative") << -5.0 << "0s";
    const double inf = std::numeric_limits<double>::infinity();
    // Infinity and 1e300 both give the same capped text.
    QTest::newRow("infinite") << inf << "1281023894007607h 45m 4s";
    QTest::newRow("beyond 64 bits") << 1e300 << "1281023894007607h 45m 4s";
}

void TranscriptTest::formatDurationCases()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(formatDuration(seconds), text);
}

// Rows for TranscriptSearch: matches hold line, start and length in characters, while painted
// ranges on the first line are in UTF-16 units.
void TranscriptTest::searchCases_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("query");
    QTest::addColumn<MatchList>("matches");
    QTest::addColumn<QString>("counter");
    QTest::addColumn<RangeList>("paintedLine0");

    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // A query of only blanks finds nothing, shown as "0 / 0".
    QTest::newRow("blank query") << QStringList{"the"} << " \t " << MatchList{} << "0 / 0" << RangeList{};
    // The query is trimmed, the newline included, matching ignores case, and the first hit is
    // current.
    QTest::newRow("trimmed query, case ignored")
        << QStringList{"The theme"} << " the\n"
        << MatchList{{0, 0, 3}, {0, 4, 3}} << "1 / 2" << RangeList{{0, 3, true}, {4, 3, false}};
    // Search resumes after each hit, so "aa" is found once in "aaa".
    QTest::newRow("no overlap") << QStringList{"aaa"} << "aa" << MatchList{{0, 0, 2}} << "1 / 1"
                                << RangeList{{0, 2, true}};
    // Matches run in line then position order; the first line paints only its own hit.
    QTest::newRow("line order") << QStringList{"x a", "a a"} << "a" << MatchList{{0, 2, 1}, {1, 0, 1}, {1, 2, 1}}
                                << "1 / 3" << RangeList{{2, 1, true}};
    // é does not match e, so there are no matches, yet the first line still gets a four-unit range
    // that is not current.
    QTest::newRow("accents count only when equal")
        << QStringList{"caf\u00E9"} << "cafe" << MatchList{} << "0 / 0" << RangeList{{0, 4, false}};
    // The decomposed E with an acute accent equals the precomposed é: 4 characters, 5 UTF-16
    // units.
    QTest::newRow("composed and decomposed are equal")
        << QStringList{"CAFE\u0301"} << "caf\u00E9" << MatchList{{0, 0, 4}} << "1 / 1" << RangeList{{0, 5, true}};
    // The family emoji is one character but 8 units, so the hit at character 2 paints from unit 9,
    // and the one at character 8 paints from 9 + 5 + 1 = 15.
    QTest::newRow("positions in characters after an emoji")
        << QStringList{family + " hello hello"} << "HELLO" << MatchList{{0, 2, 5}, {0, 8, 5}} << "1 / 2"
        << RangeList{{9, 5, true}, {15, 5, false}};
    // The emoji at character 4 (three clusters and a space) starts at unit 7 and spans a surrogate
    // pair, so its length is 2.
    QTest::newRow("an emoji after Devanagari is one character")
        << QStringList{"\u0928\u092E\u0938\u094D\u0924\u0947 \U0001F600 ok"} << "\U0001F600" << MatchList{{0, 4, 1}}
        << "1 / 1" << RangeList{{7, 2, true}};
    // A combining mark on its own is not a character, so it matches nothing.
    QTest::newRow("combining mark alone paints nothing")
        << QStringList{"e\u0301\u0301"} << "\u0301" << MatchList{} << "0 / 0" << RangeList{};
}

void TranscriptTest::searchCases()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, query);
    QFETCH(MatchList, matches);
    QFETCH(QString, counter);
    QFETCH(RangeList, paintedLine0);
    TranscriptSearch search;
    search.searchText = query;
    search.recomputeMatches(lines);
    QCOMPARE(search.matches, matches);
    QCOMPARE(search.matchCounterText(), counter);
    // Only the first line's painting is checked, with the match list built over all lines.
    QCOMPARE(search.highlightedTranscriptLine(lines[0], 0), paintedLine0);
}

// nextMatch and previousMatch wrap around the hit list, recomputing goes back to the first hit,
// and with no hits stepping keeps index 0 and there is no current match.
void TranscriptTest::searchStepping()
{
    TranscriptSearch search;
    search.searchText = QStringLiteral("the");
    const QStringList lines{QStringLiteral("The theme"), QStringLiteral("other")};
    search.recomputeMatches(lines);
    // Stepping from hit 1 of 3 moves the current mark to the second hit on the first line.
    search.nextMatch();
    QCOMPARE(search.matchCounterText(), QStringLiteral("2 / 3"));
    QCOMPARE(search.highlightedTranscriptLine(lines[0], 0), (RangeList{{0, 3, false}, {4, 3, true}}));
    search.nextMatch();
    // The third hit is on the second line, since "other" contains "the".
    QCOMPARE(search.currentMatch()->line, 1);
    // Stepping past the last hit wraps to the first.
    search.nextMatch();
    QCOMPARE(search.matchCounterText(), QStringLiteral("1 / 3"));
    // Stepping back from the first hit wraps to the last.
    search.previousMatch();
    QCOMPARE(search.matchCounterText(), QStringLiteral("3 / 3"));
    // New text starts again at the first hit.
    search.recomputeMatches(lines);
    QCOMPARE(search.currentMatchIndex, 0);
    // With an empty query there are no hits, and stepping either way leaves index 0 and
    // currentMatch null.
    search.searchText.clear();
    search.recomputeMatches(lines);
    search.nextMatch();
    search.previousMatch();
    QCOMPARE(search.currentMatchIndex, 0);
    QCOMPARE(search.currentMatch(), nullptr);
}

void TranscriptTest::trackerMatchesWholeTextReading_data()
{
    QTest::addColumn<QString>("output");
    QTest::newRow("run with logs and dashes")
        << "whisper_init_from_file_with_params_no_state: loading model\r\nsystem_info: n_threads = 4\n"
           "main: processing 'clip.wav' (160000 samples, 10.0 sec), 4 threads, lang = en\n\n" +
               stamp +
               "   - Hello there\n[00:00:02.000 --> 00:00:04.000]   \n"
               "whisper_print_timings: load = 1 ms\n[00:00:04.000 --> 00:00:06.500]   Caf\u00E9 \U0001F600\u2028"
               "[00:00:06.500 --> 00:00:08.000]  - - twice\n\nnot timed\n[00:00:08.000 --> 00:00:10.000]  after\n"
               "whisper_print_timings: total = 2 ms\n";
    // Log lines only, so every reading goes through the fallback path.
    QTest::newRow("log lines only") << "whisper_init: x\nHello\nerror: failed to read audio file\nprocessing\n";
    // The stripped texts part from the plain ones only at the first marker.
    QTest::newRow("marker after plain lines")
        << "plain words\n- dashed untimed\n" + stamp + " plain\n[00:00:02.000 --> 00:00:04.000]   - dashed\n";
    // Unterminated lines whose reading changes as they grow.
    QTest::newRow("kept until it names the program") << "Hello - there, from whisper.cpp";
    QTest::newRow("marker undone by a combining mark") << "- \u0301 word\n" + stamp + " -  \u0301x";
    QTest::newRow("closing bracket comes late") << stamp + " A\n[00:00:01.000 --> 00:00:02.000   - rest] - B";
    QTest::newRow("FFmpeg line read in pieces") << stamp + " A\n[mp3float @ 0x55d0c0a0] skipped samples";
    // The line holds two "(n samples, t sec)" shapes, so the duration read can change while the
    // line grows.
    QTest::newRow("processing line read in pieces")
        << "main: processing 'a.wav' (16 samples, 1.5 sec) then ' (2 samples, 2.5 sec)\n" + stamp + " x";
    // Takes six lines from the fixture, starting at its fourth, after an error line.
    QTest::newRow("usage text") << "kept\nerror: no input files specified\n\n" +
                                       fixture("whisper-cli-usage.txt").split(QLatin1Char('\n')).mid(3, 6).join('\n');
    // A delivery that ends inside the time range: the search for it goes on
    // from before the pair, not inside it.
    QTest::newRow("time range after an astral character")
        << "\U0001F3B5 la la la la la la la la la [00:00:02.000 --> 00:00:04.500] sing\n";
    QTest::newRow("U+180E after a time range")
        << "[00:00:00.000 --> 00:00:01.000]\u180E\n[00:00:01.000 --> 00:00:02.000] \u180E\u180E x";
    // The stamp ends a 720-character line, so it only matches once the whole line has arrived.
    QTest::newRow("one long line") << QStringLiteral("words without end ").repeated(40) +
                                          "[00:00:01.000 --> 00:00:02.000]";
}

void TranscriptTest::trackerMatchesWholeTextReading()
{
    // Fed in every split and in random chunks, the tracker must read exactly
    // what the whole-text functions read at every step.
    QFETCH(QString, output);
    // Compares each reader the tracker offers, for both strip settings where it has one, with the
    // whole-text function applied to tracker.output().
    auto check = [](const WhisperOutputTracker &tracker) {
        const QString &text = tracker.output();
        QCOMPARE(tracker.transcriptText(), transcriptText(text));
        QCOMPARE(tracker.transcriptText(true), applyStripDashes(transcriptText(text), true));
        QCOMPARE(tracker.timedText(), extractTranscriptText(text));
        QCOMPARE(tracker.processingDuration(), processingDurationSeconds(text));
        QCOMPARE(tracker.lastTimestampSeconds(), lastTimestampSeconds(text));
        for (bool strip : {false, true}) {
            QCOMPARE(tracker.segments(strip), parseSegments(text, strip));
            QCOMPARE(tracker.windowSegments(strip), parseWindowSegments(text, strip));
        }
    };
    // Deliveries are decoded text: never half a surrogate pair.
    auto splitsAPair = [&output](qsizetype at) { return at > 0 && output.at(at - 1).isHighSurrogate(); };
    // Each split feeds a prefix and then the whole output, so the second update extends the first.
    for (qsizetype split = 0; split <= output.size(); ++split) {
        if (splitsAPair(split))
            continue;
        WhisperOutputTracker tracker;
        tracker.update(output.left(split));
        check(tracker);
        // QCOMPARE inside the lambda returns only from the lambda, so the failure is checked here
        // to stop and name the split.
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("split at %1").arg(split)));
        tracker.update(output);
        check(tracker);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("after split at %1").arg(split)));
    }
    // A fixed seed makes the random chunking the same on every run.
    QRandomGenerator random(7);
    WhisperOutputTracker tracker;
    // What a screen still holds from the last delivery must never change.
    QString heldText, heldSnapshot;
    QList<TranscriptSegment> heldSegments, heldSegmentsSnapshot;
    for (qsizetype end = 0; end < output.size();) {
        // Chunks are 1 to 12 characters, moved one further when they would end just after a high
        // surrogate.
        end = std::min(output.size(), end + 1 + random.bounded(12));
        if (splitsAPair(end))
            ++end;
        tracker.update(output.left(end));
        check(tracker);
        // Texts and segments kept from the last delivery must not be altered by this update; the
        // snapshots are separate copies to compare against.
        QCOMPARE(heldText, heldSnapshot);
        QCOMPARE(heldSegments, heldSegmentsSnapshot);
        // bounded(2) gives 0 or 1, picking the strip setting at random.
        heldText = tracker.transcriptText(random.bounded(2));
        // Building from constData makes a copy that does not share data with heldText.
        heldSnapshot = QString(heldText.constData(), heldText.size());
        heldSegments = tracker.segments(random.bounded(2));
        heldSegmentsSnapshot = heldSegments;
        // detach gives the snapshot its own data, so a change written into the held list cannot
        // reach it.
        heldSegmentsSnapshot.detach();
    }
    // An output that does not extend the last one is read from scratch.
    tracker.update(QStringLiteral("main: processing 'b' (16 samples, 4.0 sec)\n") + stamp + " new");
    // The reset reading must match the whole-text functions on the new output.
    check(tracker);
}

void TranscriptTest::appendedPartsRebuildTheTexts()
{
    // A reader that keeps copies of its own and takes only what each change
    // appended (all of it when the text started again) must hold the
    // tracker's texts in every chunking, with the partial last line coming
    // and going.
    QFETCH(QString, output);
    QRandomGenerator random(11);
    // When the tracker gives an offset it must equal the copy's length, and only text from there
    // is appended; with no offset the copy is rebuilt from scratch; either way it must equal the
    // tracker's text.
    const auto follow = [](QString &copy, const QString &now, std::optional<qsizetype> from) {
        QVERIFY(!from || *from == copy.size());
        if (from)
            copy.append(QStringView(now).sliced(*from));
        else
            copy = QString(now.constData(), now.size());
        QCOMPARE(copy, now);
    };
    // Twenty rounds draw from one generator, so each round chunks the output differently.
    for (int round = 0; round < 20; ++round) {
        WhisperOutputTracker tracker;
        QString raw, texts[2];
        for (qsizetype end = 0; end < output.size();) {
            const qsizetype from = end;
            end = std::min(output.size(), end + 1 + random.bounded(20));
            // A chunk may end after a high surrogate only at the very end of the output.
            if (end < output.size() && output.at(end - 1).isHighSurrogate())
                ++end;
            // append takes only the new slice, unlike update, which takes the whole output so far.
            tracker.append(QStringView(output).sliced(from, end - from));
            follow(raw, tracker.output(), tracker.outputAppendedFrom());
            QCOMPARE(raw, output.left(end));
            // strip indexes the kept text and also serves as the strip flag.
            for (int strip : {0, 1}) {
                follow(texts[strip], tracker.transcriptText(strip), tracker.transcriptAppendedFrom(strip));
                QCOMPARE(texts[strip], applyStripDashes(transcriptText(raw), strip));
            }
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("round %1, at %2").arg(round).arg(end)));
        }
        // An output that does not extend the last one starts every text again.
        tracker.update(QStringLiteral("other"));
        // After an output that does not extend the last one, no offset is given, so every reader
        // must start over.
        QVERIFY(!tracker.outputAppendedFrom());
        QVERIFY(!tracker.transcriptAppendedFrom(false) && !tracker.transcriptAppendedFrom(true));
    }
}

VELNOTE_TEST_CORE_MAIN(TranscriptTest)
#include "tst_transcript.moc"
