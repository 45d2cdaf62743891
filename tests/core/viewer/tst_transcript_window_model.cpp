/*
 * Tests the transcript window model and the view state that follows it. The model holds the
 * transcript, segments, counts and playback values, and it emits a change signal on every
 * assignment. Free functions derive display lines, time labels, segment lookups and font choices
 * from the model. The view state recomputes lines and search matches only when the shown rows
 * really change, and it reports the first row that changed. It requests a scroll only when the
 * current match or the active segment moves. The data-driven cases pair each `_data` function with
 * a slot that reads its columns through QFETCH.
 */
#include "core/TranscriptSearch.h"
#include "core/viewer/TranscriptWindowModel.h"
#include "core/viewer/TranscriptWindowViewState.h"
#include "support/TestEnvironment.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace velnote;

namespace
{

// Builds a segment whose start and end labels are just the seconds as numbers, so a test only has
// to give times and text. For example, segment(2, 4, "b") gets the labels "2" and "4".
TranscriptWindowSegment segment(double from, double to, const QString &text)
{
    return {QString::number(from), QString::number(to), text, from, to};
}

} // namespace

class TranscriptWindowModelTest : public QObject
{
    Q_OBJECT
private slots:
    void newModelAndEveryAssignmentNotifies();
    void displayLines_data();
    void displayLines();
    void formatWindowTime_data();
    void formatWindowTime();
    void segmentAtPosition_data();
    void segmentAtPosition();
    void fontChoices();
    void matchesFollowRealChangesOnly();
    void growingSegmentsRebuildOnlyNewRows();
    void scrollsOnlyWhenCurrentMatchOrActiveSegmentMoves();
    void playbackControlsAndTotals();
};

// A new model starts empty, stopped and without playback. Setting a value equal to the default
// still emits one signal each, which shows that the model does not compare before notifying.
void TranscriptWindowModelTest::newModelAndEveryAssignmentNotifies()
{
    TranscriptWindowModel model;
    QVERIFY(model.transcript().isEmpty() && model.counts().isEmpty() && model.segments().isEmpty());
    QVERIFY(!model.activeSegmentIndex() && !model.isPlaying() && !model.isPlaybackAvailable());
    QCOMPARE(model.currentTime(), 0.0);
    QCOMPARE(model.playbackDuration(), 0.0);

    QSignalSpy segments(&model, &TranscriptWindowModel::segmentsChanged);
    QSignalSpy time(&model, &TranscriptWindowModel::currentTimeChanged);
    model.setSegments({});
    model.setCurrentTime(0);
    QCOMPARE(segments.size(), 1);
    QCOMPARE(time.size(), 1);

    // windowWillClose calls onClose only when a callback is set. Without one the call does
    // nothing.
    TranscriptWindowDelegate delegate;
    delegate.windowWillClose(); // no callback: nothing happens
    int closed = 0;
    delegate.onClose = [&] { ++closed; };
    delegate.windowWillClose();
    QCOMPARE(closed, 1);
}

// When there are no segments, the lines come from the transcript, split at every break character.
// The \r and the \n of a CRLF each split, so "a\r\nb" gives "a", "", "b". U+2028 and U+0085 also
// split, and a trailing break leaves a trailing empty line. When segments are present, their texts
// replace the transcript.
void TranscriptWindowModelTest::displayLines_data()
{
    QTest::addColumn<QString>("transcript");
    QTest::addColumn<QStringList>("segmentTexts");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty") << QString() << QStringList() << QStringList();
    QTest::newRow("leading line feed") << QStringLiteral("\nHello") << QStringList()
                                       << QStringList{QString(), QStringLiteral("Hello")};
    QTest::newRow("every break splits") << QStringLiteral("a\r\nb\u2028c\u0085") << QStringList()
                                        << QStringList{"a", "", "b", "c", ""};
    QTest::newRow("segments win") << QStringLiteral("other text") << QStringList{"one", "two"}
                                  << QStringList{"one", "two"};
}

void TranscriptWindowModelTest::displayLines()
{
    QFETCH(QString, transcript);
    QFETCH(QStringList, segmentTexts);
    QFETCH(QStringList, lines);
    TranscriptWindowModel model;
    model.setTranscript(transcript);
    QList<TranscriptWindowSegment> segments;
    for (const QString &text : segmentTexts)
        segments += segment(0, 1, text);
    model.setSegments(segments);
    QCOMPARE(velnote::displayLines(model), lines);
}

// Seconds are rounded half away from zero and shown as MM:SS, with minutes never folded into
// hours. For example, 59.5 becomes 60 and then "01:00", and 3725 becomes "62:05". Negative,
// infinite and NaN values give "--:--", but -0.0 counts as zero.
void TranscriptWindowModelTest::formatWindowTime_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("rounds up at a half") << 59.5 << "01:00";
    QTest::newRow("rounds down") << 0.4 << "00:00";
    QTest::newRow("half away from zero") << 2.5 << "00:03";
    QTest::newRow("no hours") << 3725.0 << "62:05";
    QTest::newRow("three-digit minutes") << 6000.0 << "100:00";
    QTest::newRow("negative zero") << -0.0 << "00:00";
    QTest::newRow("negative") << -1.0 << "--:--";
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "--:--";
    QTest::newRow("not a number") << std::nan("") << "--:--";
}

void TranscriptWindowModelTest::formatWindowTime()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(velnote::formatWindowTime(seconds), text);
}

// The segments span [0,2], [2,4] and [5,6]. A time of 2.0 lies in both of the first two, and the
// earlier one is chosen. Gaps, times before the first start and NaN find nothing, and value_or
// turns that into -1.
void TranscriptWindowModelTest::segmentAtPosition_data()
{
    QTest::addColumn<double>("t");
    QTest::addColumn<int>("index"); // -1: none
    QTest::newRow("inside") << 1.0 << 0;
    QTest::newRow("shared boundary: earlier wins") << 2.0 << 0;
    QTest::newRow("second") << 3.0 << 1;
    QTest::newRow("gap") << 4.5 << -1;
    QTest::newRow("before") << -1.0 << -1;
    QTest::newRow("not a number") << std::nan("") << -1;
}

void TranscriptWindowModelTest::segmentAtPosition()
{
    QFETCH(double, t);
    QFETCH(int, index);
    const QList<TranscriptWindowSegment> segments{segment(0, 2, "a"), segment(2, 4, "b"), segment(5, 6, "c")};
    QCOMPARE(segmentIndexAt(segments, t).value_or(-1), index);
}

// The order of the choices is fixed. Parsing accepts only the lowercase stored name, so
// "Monospaced" and the empty string give no choice, while displayName gives the capitalized form.
void TranscriptWindowModelTest::fontChoices()
{
    QCOMPARE(allTranscriptFontChoices(),
             (QList<TranscriptFontChoice>{TranscriptFontChoice::monospaced, TranscriptFontChoice::sans,
                                          TranscriptFontChoice::rounded, TranscriptFontChoice::serif}));
    QStringList names;
    for (TranscriptFontChoice choice : allTranscriptFontChoices())
        names += displayName(choice);
    QCOMPARE(names, (QStringList{"Monospaced", "Sans", "Rounded", "Serif"}));
    QCOMPARE(transcriptFontChoice(QStringLiteral("serif")), TranscriptFontChoice::serif);
    QVERIFY(!transcriptFontChoice(QStringLiteral("Monospaced")));
    QVERIFY(!transcriptFontChoice(QString()));
}

// The search text is trimmed and compared without case. "  HELLO \n" finds one five-character hit
// at the start of each line, and the counter shows the first of two as current.
void TranscriptWindowModelTest::matchesFollowRealChangesOnly()
{
    TranscriptWindowModel model;
    model.setTranscript(QStringLiteral("Hello world\nhello again"));
    TranscriptWindowViewState state(&model);
    QSignalSpy searched(&state, &TranscriptWindowViewState::searchChanged);
    QSignalSpy lines(&state, &TranscriptWindowViewState::linesChanged);

    state.setSearchText(QStringLiteral("  HELLO \n"));
    QCOMPARE(state.matches(), (QList<Match>{{0, 0, 5}, {1, 0, 5}}));
    QCOMPARE(state.matchCounterText(), QStringLiteral("1 / 2"));
    QCOMPARE(searched.size(), 1);

    // Assigning the same transcript and the already empty segment list changes no rows, so the
    // view state emits neither searchChanged nor linesChanged.
    model.setTranscript(model.transcript()); // same value: no work
    model.setSegments({});
    QCOMPARE(searched.size(), 1);
    QCOMPARE(lines.size(), 0);

    // Appending a third line reports row 2 as the first changed row, and the search runs again to
    // find the new hit.
    model.setTranscript(QStringLiteral("Hello world\nhello again\nhello"));
    QCOMPARE(state.matches().size(), 3);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.last().at(0).toInt(), 2); // only the new row

    // Once segments are present they replace the transcript text, so row 0 changes. The new text
    // has no hit, so the current match index falls back to 0.
    model.setSegments({segment(0, 2, "nothing here")});
    QVERIFY(state.matches().isEmpty());
    QCOMPARE(state.currentMatchIndex(), 0);
    QCOMPARE(lines.last().at(0).toInt(), 0);
}

void TranscriptWindowModelTest::growingSegmentsRebuildOnlyNewRows()
{
    // A live run's segments grow; its last row may still change (a partial
    // line). Rows and hits must be those of a full reading.
    TranscriptWindowModel model;
    TranscriptWindowViewState state(&model);
    QSignalSpy lines(&state, &TranscriptWindowViewState::linesChanged);
    state.setSearchText(QStringLiteral("line"));
    QList<TranscriptWindowSegment> complete;
    // Each round shows the completed segments plus one new partial segment. The reported first
    // changed row is the previous partial row. For example, at i = 3 three segments are complete,
    // and the partial one was row 2.
    for (int i = 0; i < 12; ++i) {
        QList<TranscriptWindowSegment> shown = complete;
        shown.append(segment(i, i + 1, QStringLiteral("partial line %1").arg(i)));
        model.setSegments(shown);
        QCOMPARE(state.lines(), velnote::displayLines(model));
        QCOMPARE(state.matches(), findMatches(velnote::displayLines(model), QStringLiteral("line")));
        // The row that was partial before is the first that can differ.
        QCOMPARE(lines.last().at(0).toInt(), std::max(0, int(complete.size()) - 1));
        // Every third completed segment (i % 3 == 0) holds "words" and has no hit, so the match
        // list differs from the rows.
        complete.append(segment(i, i + 1, i % 3 ? QStringLiteral("line %1").arg(i) : QStringLiteral("words")));
    }
    // Other rows altogether are rebuilt from the first.
    model.setSegments({segment(0, 1, "line 0 changed")});
    QCOMPARE(state.lines(), QStringList{"line 0 changed"});
    QCOMPARE(lines.last().at(0).toInt(), 0);
    QCOMPARE(state.matches().size(), 1);
}

void TranscriptWindowModelTest::scrollsOnlyWhenCurrentMatchOrActiveSegmentMoves()
{
    TranscriptWindowModel model;
    model.setSegments({segment(0, 2, "cat"), segment(2, 4, "dog"), segment(4, 6, "cat")});
    TranscriptWindowViewState state(&model);
    QSignalSpy scrolls(&state, &TranscriptWindowViewState::scrollRequested);

    state.setSearchText(QStringLiteral("cat")); // first hit is already current: no scroll
    QCOMPARE(scrolls.size(), 0);
    state.nextMatch();
    QCOMPARE(scrolls.size(), 1);
    QCOMPARE(scrolls.last().at(0).toInt(), 2);
    state.nextMatch(); // wraps around to line 0
    QCOMPARE(scrolls.last().at(0).toInt(), 0);

    // A new active segment scrolls to its row. Repeating the same index or clearing it requests
    // nothing.
    model.setActiveSegmentIndex(1);
    QCOMPARE(scrolls.size(), 3);
    QCOMPARE(scrolls.last().at(0).toInt(), 1);
    model.setActiveSegmentIndex(1); // same value
    model.setActiveSegmentIndex(std::nullopt);
    QCOMPARE(scrolls.size(), 3);
    // setOption applies the lambda to the state. While autoScrollToPlayback is off, a change of
    // the active segment does not scroll.
    state.setOption([](TranscriptWindowViewState &s) { s.autoScrollToPlayback = false; });
    model.setActiveSegmentIndex(2);
    QCOMPARE(scrolls.size(), 3);
    state.setOption([](TranscriptWindowViewState &s) { s.autoScrollToPlayback = true; });
    QCOMPARE(scrolls.size(), 3); // turning it on does not scroll by itself
}

// Covers which controls are enabled and the labels that derive from the playback values.
void TranscriptWindowModelTest::playbackControlsAndTotals()
{
    TranscriptWindowModel model;
    TranscriptWindowViewState state(&model);
    // With no duration the slider maximum defaults to 1.0. Play, the slider and copy all start
    // disabled, and there is no total text.
    QCOMPARE(state.sliderMaximum(), 1.0);
    QVERIFY(!state.playEnabled() && !state.sliderEnabled() && !state.copyEnabled());
    QVERIFY(!state.totalText());
    QCOMPARE(state.playButtonTitle(), QStringLiteral("Play"));

    model.setIsPlaybackAvailable(true);
    QVERIFY(state.playEnabled());
    // The slider also needs a duration above zero. Once it is enabled, its maximum is the larger
    // of duration and current time: here 130 beats 120.
    QVERIFY(!state.sliderEnabled()); // no length yet
    model.setPlaybackDuration(120);
    model.setCurrentTime(130);
    QVERIFY(state.sliderEnabled());
    QCOMPARE(state.sliderMaximum(), 130.0);
    model.setIsPlaying(true);
    QCOMPARE(state.playButtonTitle(), QStringLiteral("Pause"));

    // A transcript of whitespace only, " \n", leaves copy disabled. The counts gain a "Total: "
    // prefix.
    model.setTranscript(QStringLiteral(" \n"));
    model.setCounts(QStringLiteral("0 words · 2 chars"));
    QVERIFY(!state.copyEnabled());
    QCOMPARE(state.totalText(), QStringLiteral("Total: 0 words · 2 chars"));
}

VELNOTE_TEST_CORE_MAIN(TranscriptWindowModelTest)
#include "tst_transcript_window_model.moc"
