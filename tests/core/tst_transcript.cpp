#include "core/TranscriptSegments.h"
#include "core/TranscriptText.h"
#include "support/TestEnvironment.h"

#include <QTest>

using namespace velnote;

using SegmentList = QList<TranscriptSegment>;

namespace QTest
{
template <> char *toString(const TranscriptSegment &s)
{
    return qstrdup(qPrintable(QStringLiteral("{%1 | %2 | %3}").arg(s.start, s.end, s.text)));
}
} // namespace QTest

namespace
{

const QString stamp = QStringLiteral("[00:00:00.000 --> 00:00:02.000]");

TranscriptSegment seg(const char *start, const char *end, const QString &text)
{
    return {QString::fromLatin1(start), QString::fromLatin1(end), text};
}

} // namespace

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
};

void TranscriptTest::linesAndClasses()
{
    QCOMPARE(splitLines(QString()), QStringList{QString()});
    QCOMPARE(splitLines(QStringLiteral("a\r\nb\u2028c\u0085")), (QStringList{"a", "", "b", "c", ""}));
    // Our white space is tab plus Zs; line breaks are a class of their own.
    QVERIFY(isWhiteSpace(U'\t') && isWhiteSpace(U'\u00A0') && isWhiteSpace(U'\u3000'));
    QVERIFY(!isWhiteSpace(U'\n') && !isWhiteSpace(U'\u2028') && !isWhiteSpace(U'\u200B'));
    QCOMPARE(trimWhiteSpace(QStringLiteral("\u00A0\t x \n")), QStringLiteral("x \n"));
    QCOMPARE(trimWhiteSpaceAndLineBreaks(QStringLiteral("\u2029\t x \r\n")), QStringLiteral("x"));
    for (char32_t c = 0; c < 0x3100; ++c)
        QCOMPARE(isUnicodeWhiteSpace(c), isWhiteSpaceOrLineBreak(c));
}

void TranscriptTest::transcriptTextCases_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("transcript");
    QTest::addColumn<QString>("timedOnly"); // extractTranscriptText (batch)

    QTest::newRow("log lines around one timed line")
        << "whisper_init_from_file: loading\nmain: processing 'a.wav' (160000 samples, 10.0 sec)\n\n" + stamp +
               "   Hello there\n\nwhisper_print_timings: total = 1 ms\n"
        << "Hello there"
        << "Hello there";
    QTest::newRow("whisper_print lines do not end the block")
        << stamp + "  A\nwhisper_print_timings: x\n" + stamp + "  B"
        << "A\nB"
        << "A\nB";
    QTest::newRow("blank lines skipped, other lines end the block")
        << stamp + " A\n\n \t\n" + stamp + " B\nnoise\n" + stamp + " C"
        << "A\nB"
        << "A\nB";
    QTest::newRow("unclosed bracket taken whole, empty text dropped")
        << stamp + " A\n  [no closing\n" + stamp + "   \n" + stamp + "B"
        << "A\n  [no closing\nB"
        << "A\n  [no closing\nB";
    QTest::newRow("indented timed lines") << " \t" + stamp + "  A\n\u00A0" + stamp + " B"
                                          << "A\nB"
                                          << "A\nB";
    QTest::newRow("CR LF endings") << stamp + " A\r\n" + stamp + " B\r\n"
                                   << "A\nB"
                                   << "A\nB";
    QTest::newRow("fallback drops log lines in any case")
        << "whisper_init: x\n  Hello  \n  Main: foo\nWARNING: bar\nprocessing\nprocessing 'x'\nabc 16 samples, 1\n"
           "see whisper.cpp\nGGML_x\nBuild Info: 1\nerror: failed to read audio file\n\nKeep me"
        << "Hello\nprocessing\nKeep me"
        << "";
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

void TranscriptTest::stripLeadingDashCases_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("stripped");
    QTest::newRow("blanks around") << "  - Hello  "
                                   << "Hello";
    QTest::newRow("marker only") << "- "
                                 << "";
    QTest::newRow("no blank after hyphen") << "-Hello"
                                           << "-Hello";
    QTest::newRow("en dash") << "\u2013 Hello"
                             << "\u2013 Hello";
    QTest::newRow("hyphen and tab") << "-\tHello"
                                    << "-\tHello";
    QTest::newRow("two markers lose one") << "- - Hello"
                                          << "- Hello";
    QTest::newRow("no marker keeps indent") << "  Hello"
                                            << "  Hello";
    QTest::newRow("Unicode white space before") << "\u3000\u00A0- Hi\u00A0"
                                                << "Hi";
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

void TranscriptTest::shownTextAndCounts_data()
{
    QTest::addColumn<QString>("rawOutput");
    QTest::addColumn<QString>("transcript");
    QTest::addColumn<bool>("stripDashes");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("counts");

    const QString dashed = stamp + " - Hello\n" + stamp + "   - world";
    QTest::newRow("raw output cleaned") << dashed << "stored" << false << "- Hello\n- world"
                                        << "4 words \u00B7 15 chars";
    QTest::newRow("strip switch on") << dashed << "stored" << true << "Hello\nworld"
                                     << "2 words \u00B7 11 chars";
    QTest::newRow("stored transcript without output") << ""
                                                      << " - a\n- b" << true << "a\nb"
                                                      << "2 words \u00B7 3 chars";
    QTest::newRow("one blank is output too") << " "
                                             << "stored" << false << ""
                                             << "0 words \u00B7 0 chars";
    QTest::newRow("words and characters") << ""
                                          << "Hello  world\nfoo" << false << "Hello  world\nfoo"
                                          << "3 words \u00B7 16 chars";
    QTest::newRow("emoji is one character") << ""
                                            << "\U0001F468\u200D\U0001F469\u200D\U0001F467 e\u0301" << false
                                            << "\U0001F468\u200D\U0001F469\u200D\U0001F467 e\u0301"
                                            << "2 words \u00B7 3 chars";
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

void TranscriptTest::segmentCases_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("stripDashes");
    QTest::addColumn<SegmentList>("segments");
    QTest::addColumn<QList<double>>("seconds"); // start, end of each

    QTest::newRow("one line") << "main: x\n[00:00:01.000 --> 00:00:03.500]  Good morning\n"
                              << false << SegmentList{seg("00:00:01.000", "00:00:03.500", "Good morning")}
                              << QList<double>{1.0, 3.5};
    QTest::newRow("beyond a day") << "[99:59:59.999 --> 99:59:59.999] x" << false
                                  << SegmentList{seg("99:59:59.999", "99:59:59.999", "x")}
                                  << QList<double>{99 * 3600 + 59 * 60 + 59.999, 99 * 3600 + 59 * 60 + 59.999};
    QTest::newRow("malformed stamps") << "[0:00:01.000 --> 00:00:02.000] a\n[00:00:01.00 --> 00:00:02.000] b" << false
                                      << SegmentList{} << QList<double>{};
    QTest::newRow("stamp after other text, blank text skipped")
        << "noise [00:00:01.000 --> 00:00:02.000] text\n[00:00:02.000 --> 00:00:03.000]   \t" << false
        << SegmentList{seg("00:00:01.000", "00:00:02.000", "text")} << QList<double>{1, 2};
    QTest::newRow("strip on") << stamp + "  - Hi\n" + stamp + " - - x" << true
                              << SegmentList{seg("00:00:00.000", "00:00:02.000", "Hi"),
                                             seg("00:00:00.000", "00:00:02.000", "- x")}
                              << QList<double>{0, 2, 0, 2};
    QTest::newRow("strip off") << stamp + "  - Hi" << false << SegmentList{seg("00:00:00.000", "00:00:02.000", "- Hi")}
                               << QList<double>{0, 2};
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
    if (QTest::currentDataTag() == QByteArray("Arabic-Indic digits"))
        segments[0].start = QStringLiteral("\u0660\u0660:\u0660\u0660:\u0660\u0661.\u0660\u0660\u0660");
    QCOMPARE(parseSegments(output, stripDashes), segments);
    const QList<TranscriptWindowSegment> window = parseWindowSegments(output, stripDashes);
    QCOMPARE(window.size(), segments.size());
    for (qsizetype i = 0; i < window.size(); ++i) {
        QCOMPARE(window[i].text, segments[i].text);
        QCOMPARE(window[i].startSeconds, seconds[2 * i]);
        QCOMPARE(window[i].endSeconds, seconds[2 * i + 1]);
    }
}

void TranscriptTest::srtCases_data()
{
    QTest::addColumn<QString>("srt");
    QTest::addColumn<SegmentList>("segments");
    QTest::newRow("cue with two text lines")
        << "1\n00:00:01,000 --> 00:00:02,500\nHello\nthere\n\n2\n00:00:03,000 --> 00:00:04,000\nAgain\n"
        << SegmentList{seg("00:00:01.000", "00:00:02.500", "Hello there"),
                       seg("00:00:03.000", "00:00:04.000", "Again")};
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

void TranscriptTest::timestampSecondsCases_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<double>("seconds"); // -1: nothing
    QTest::newRow("usual") << "00:01:02.345" << 62.345;
    QTest::newRow("empty parts dropped") << "::01:02:03" << 3723.0;
    QTest::newRow("not numbers count 0") << "a:1 :3" << 3.0;
    QTest::newRow("two parts") << "01:02" << -1.0;
    QTest::newRow("four parts") << "1:2:3:4" << -1.0;
}

void TranscriptTest::timestampSecondsCases()
{
    QFETCH(QString, time);
    QFETCH(double, seconds);
    const std::optional<double> value = timestampSeconds(time);
    QCOMPARE(value.value_or(-1.0), seconds);
}

VELNOTE_TEST_CORE_MAIN(TranscriptTest)
#include "tst_transcript.moc"
