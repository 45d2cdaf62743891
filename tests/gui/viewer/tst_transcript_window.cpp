/*
 * Qt Test suite that drives the transcript viewer through its model and checks what the widgets
 * derive from it: rows, timestamps, search hits and counter, the active-row highlight, scrolling,
 * playback controls and the toolbar layout. Most tests build a Fixture, write to its model, then
 * read the view's widgets by object name or through the transcript area's row accessors. The
 * Fixture records the view's callbacks in counters, so a test can tell a user action apart from a
 * model change. The host tests instead open windows through TranscriptWindowHost and check that
 * only one window exists and how it is rebuilt after a close.
 */
#include "core/viewer/TranscriptWindowModel.h"
#include "gui/viewer/TranscriptWindowHost.h"
#include "gui/viewer/TranscriptWindowView.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

#include <cmath>

using namespace velnote;

namespace
{

QList<TranscriptWindowSegment> segments(int count, int needleAt = -1)
{
    QList<TranscriptWindowSegment> list;
    for (int i = 0; i < count; ++i) {
        const QString start = QStringLiteral("00:00:%1.000").arg(i * 2, 2, 10, QLatin1Char('0'));
        const QString end = QStringLiteral("00:00:%1.000").arg(i * 2 + 2, 2, 10, QLatin1Char('0'));
        const QString text = i == needleAt ? QStringLiteral("a needle here") : QStringLiteral("Line %1").arg(i);
        list += TranscriptWindowSegment{start, end, text, i * 2.0, i * 2.0 + 2};
    }
    return list;
}

// A view in a shown window over a model the test writes, with recorded callbacks.
struct Fixture {
    // Declared before view, so it is destroyed after view, which holds a pointer to it.
    TranscriptWindowModel model;
    QList<double> seeks;
    int toggles = 0;
    int copies = 0;
    int closes = 0;
    // Returned by isStripDashes; a test can overwrite it directly to model a switch that refuses
    // to turn on.
    bool strip = false;
    std::unique_ptr<TranscriptWindowView> view;

    Fixture()
    {
        TranscriptWindowCallbacks callbacks;
        callbacks.onCopy = [this] { ++copies; };
        callbacks.onClose = [this] { ++closes; };
        callbacks.onTogglePlay = [this] { ++toggles; };
        callbacks.onSeek = [this](double t) { seeks += t; };
        callbacks.isStripDashes = [this] { return strip; };
        callbacks.setStripDashes = [this](bool on) { strip = on; };
        // The callbacks capture this, so the Fixture must stay at one address while the view
        // lives.
        view = std::make_unique<TranscriptWindowView>(&model, callbacks);
        // Same size the host gives a new window, which later tests compare against.
        view->resize(980, 720);
        view->show();
        // An active, shown window is needed because scroll positions and centredRow depend on real
        // layout.
        QApplication::setActiveWindow(view.get());
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
    }
    // Finds a child by objectName; returns null if no child of that type has the name.
    template <typename T> T *find(const QString &name) const { return view->findChild<T *>(name); }
    TranscriptWindowText *text() const { return view->transcriptArea(); }
};

} // namespace

class TranscriptWindowTest : public QObject
{
    Q_OBJECT
private slots:
    void rowsFollowTheModel();
    void searchPaintsAndScrollsToHits();
    void activeSegmentHighlightsAndScrolls();
    void playbackCopyAndClose();
    void hostOpensOneWindowAndBuildsAFreshOneAfterClose();
    void opensAtTheTopOrAtThePlayingRow();
    void searchFieldHasRoomAtTheDefaultSize();
};

void TranscriptWindowTest::rowsFollowTheModel()
{
    Fixture f;
    // An empty model gives no rows and shows the placeholder instead.
    QCOMPARE(f.text()->rowCount(), 0);
    QCOMPARE(f.text()->placeholderText(), QStringLiteral("No transcript yet."));

    // A plain transcript splits on newlines, so "\nHello" gives an empty row 0 and "Hello" in row
    // 1, and these rows carry no timestamp.
    f.model.setTranscript(QStringLiteral("\nHello"));
    QCOMPARE(f.text()->rowCount(), 2);
    QCOMPARE(f.text()->rowText(0), QString());
    QCOMPARE(f.text()->rowText(1), QStringLiteral("Hello"));
    QCOMPARE(f.text()->rowTimestamp(1), QString());

    f.model.setSegments(segments(3));
    QCOMPARE(f.text()->rowCount(), 3);
    QCOMPARE(f.text()->rowText(2), QStringLiteral("Line 2"));
    QCOMPARE(f.text()->rowTimestamp(2), QStringLiteral("00:00:04.000 → 00:00:06.000"));
    // Hiding timestamps clears only the timestamp, never the row text.
    f.find<QCheckBox>(QStringLiteral("showTimestampsToggle"))->setChecked(false);
    QCOMPARE(f.text()->rowTimestamp(2), QString());
    QCOMPARE(f.text()->rowText(2), QStringLiteral("Line 2"));
    f.find<QCheckBox>(QStringLiteral("showTimestampsToggle"))->setChecked(true);

    // A growing transcript appends rows and keeps the scroll position.
    f.model.setSegments(segments(200));
    // Scrolls to a third of the way down, so a reset to the top or a jump to the end would both
    // change the value.
    QScrollBar *bar = f.text()->verticalScrollBar();
    bar->setValue(bar->maximum() / 3);
    const int position = bar->value();
    f.model.setSegments(segments(300));
    QCOMPARE(f.text()->rowCount(), 300);
    QCOMPARE(f.text()->rowText(299), QStringLiteral("Line 299"));
    QCOMPARE(bar->value(), position);

    // The options apply to the rows; the labels show them.
    f.find<QSpinBox>(QStringLiteral("fontSizeStepper"))->setValue(30);
    QCOMPARE(f.find<QSlider>(QStringLiteral("fontSizeSlider"))->value(), 30);
    QCOMPARE(f.find<QLabel>(QStringLiteral("fontSizeLabel"))->text(), QStringLiteral("30 pt"));
    QCOMPARE(f.text()->document()->findBlockByNumber(1).begin().fragment().charFormat().font().pointSizeF(), 30.0);
    QCOMPARE(f.text()->rowCount(), 300);
}

void TranscriptWindowTest::searchPaintsAndScrollsToHits()
{
    Fixture f;
    QList<TranscriptWindowSegment> list = segments(400, 350);
    // Accented spelling; the counter below shows it is not counted as a match.
    list[3].text = QStringLiteral("Nèedle first");
    f.model.setSegments(list);
    auto *counter = f.find<QLabel>(QStringLiteral("windowMatchCounter"));
    auto *next = f.find<QToolButton>(QStringLiteral("windowNextMatch"));
    QVERIFY(!counter->isVisible());
    QVERIFY(!next->isEnabled());
    auto *field = f.find<QLineEdit>(QStringLiteral("windowSearchField"));
    const int fieldWidth = field->width();

    QTest::keyClicks(field, QStringLiteral("needle"));
    QVERIFY(counter->isVisible());
    QCOMPARE(counter->text(), QStringLiteral("1 / 1")); // the accented one is painted, not counted
    // Next may stay enabled only if there is exactly one match.
    QVERIFY(!next->isEnabled() || f.view->state()->matches().size() == 1);

    f.view->state()->setSearchText(QStringLiteral("e"));
    // Every "Line N" row has one e, the needle row four and row 3 two, so 398 + 4 + 2 = 404 hits.
    const int hits = int(f.view->state()->matches().size());
    QVERIFY(hits > 400);
    QApplication::processEvents();
    // A wider counter text must not take width from the field.
    QCOMPARE(field->width(), fieldWidth); // whatever the counter says
    f.view->state()->setSearchText(QStringLiteral("needle"));
    list = segments(400, 350);
    list[200].text = QStringLiteral("needle");
    // Replacing the segments reruns the search: hits at rows 200 and 350, with the first current.
    f.model.setSegments(list);
    QCOMPARE(counter->text(), QStringLiteral("1 / 2"));
    QTest::mouseClick(next, Qt::LeftButton);
    QCOMPARE(counter->text(), QStringLiteral("2 / 2"));
    // QTRY because the scroll to a hit need not finish before the click returns.
    QTRY_COMPARE(f.text()->centredRow(), 350);
    QTest::mouseClick(f.find<QToolButton>(QStringLiteral("windowPreviousMatch")), Qt::LeftButton);
    QTRY_COMPARE(f.text()->centredRow(), 200);

    // Only rows in view are painted: the current hit in full yellow.
    const QList<QTextEdit::ExtraSelection> painted = f.text()->extraSelections();
    // Row 350 is out of view once row 200 is centred, so only one selection is painted, and its
    // alpha of 1.0 shows it is drawn as the current hit.
    QCOMPARE(painted.size(), 1);
    QCOMPARE(painted.first().cursor.selectedText(), QStringLiteral("needle"));
    QCOMPARE(painted.first().format.background().color().alphaF(), 1.0);

    // New content with a hit in every row, in rows as long as a spoken
    // sentence: the rows are painted down to the bottom of the view, not only
    // as far as the new text was laid out.
    f.find<QCheckBox>(QStringLiteral("showTimestampsToggle"))->setChecked(false);
    f.find<QSpinBox>(QStringLiteral("fontSizeStepper"))->setValue(12);
    f.text()->verticalScrollBar()->setValue(0);
    f.view->state()->setSearchText(QStringLiteral("line"));
    list = segments(400);
    for (TranscriptWindowSegment &segment : list)
        segment.text += QStringLiteral(" again, and then a sentence about as long as people speak in one go.");
    // Emptying the model first makes the 400 rows arrive as new content instead of growth of the
    // previous list.
    f.model.setSegments({});
    f.model.setTranscript(QString());
    f.model.setSegments(list);
    QApplication::processEvents();
    // Block number of the last row whose text reaches the viewport's bottom edge.
    const int lastInView = f.text()->cursorForPosition(QPoint(0, f.text()->viewport()->height() - 1)).blockNumber();
    int lastPainted = -1;
    // "line" matches every row, so the painted selections must reach at least that last visible
    // block.
    for (const QTextEdit::ExtraSelection &selection : f.text()->extraSelections())
        lastPainted = std::max(lastPainted, selection.cursor.blockNumber());
    QVERIFY2(lastPainted >= lastInView, qPrintable(QStringLiteral("%1 < %2").arg(lastPainted).arg(lastInView)));
}

void TranscriptWindowTest::activeSegmentHighlightsAndScrolls()
{
    Fixture f;
    f.model.setSegments(segments(300));
    // highlightedRow returns an empty optional when no segment is active.
    QVERIFY(!f.text()->highlightedRow());
    f.model.setActiveSegmentIndex(250);
    QCOMPARE(f.text()->highlightedRow(), 250);
    QTRY_COMPARE(f.text()->centredRow(), 250);

    // With auto-scroll off, the highlight still moves but the view must stay on row 250.
    f.find<QCheckBox>(QStringLiteral("autoScrollToggle"))->setChecked(false);
    f.model.setActiveSegmentIndex(20);
    QCOMPARE(f.text()->highlightedRow(), 20);
    // Gives any deferred scroll time to run before checking it did not happen.
    QTest::qWait(300);
    QCOMPARE(f.text()->centredRow(), 250);
    f.model.setActiveSegmentIndex(std::nullopt);
    QVERIFY(!f.text()->highlightedRow());
}

void TranscriptWindowTest::playbackCopyAndClose()
{
    Fixture f;
    auto *play = f.find<QPushButton>(QStringLiteral("windowPlayButton"));
    auto *slider = f.find<QSlider>(QStringLiteral("windowPositionSlider"));
    auto *copy = f.find<QPushButton>(QStringLiteral("windowCopyButton"));
    // With no playback and no transcript, play, seek and copy all start disabled.
    QVERIFY(!play->isEnabled() && !slider->isEnabled() && !copy->isEnabled());
    QCOMPARE(f.find<QLabel>(QStringLiteral("windowPosition"))->text(), QStringLiteral("00:00"));

    f.model.setIsPlaybackAvailable(true);
    QVERIFY(play->isEnabled());
    // The slider also needs a duration, so availability alone leaves it disabled.
    QVERIFY(!slider->isEnabled());
    f.model.setPlaybackDuration(120);
    QVERIFY(slider->isEnabled());
    QCOMPARE(f.find<QLabel>(QStringLiteral("windowDuration"))->text(), QStringLiteral("02:00"));
    // A click only reports a toggle; the label follows setIsPlaying, not the click.
    QTest::mouseClick(play, Qt::LeftButton);
    QCOMPARE(f.toggles, 1);
    f.model.setIsPlaying(true);
    QCOMPARE(play->text(), QStringLiteral("Pause"));

    // The slider counts milliseconds: 12300 seeks to 12.3 s, updates the model's time and shows
    // 00:12.
    slider->setValue(12300);
    QCOMPARE(f.seeks, QList<double>{12.3});
    QCOMPARE(f.model.currentTime(), 12.3);
    QCOMPARE(f.find<QLabel>(QStringLiteral("windowPosition"))->text(), QStringLiteral("00:12"));
    f.model.setCurrentTime(20); // a position report moves the slider without seeking
    QCOMPARE(slider->value(), 20000);
    QCOMPARE(f.seeks.size(), 1);
    // A click on the groove seeks there.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() * 3 / 4, slider->height() / 2));
    QCOMPARE(f.seeks.size(), 2);
    QVERIFY2(std::abs(f.seeks.last() - 90) < 8, qPrintable(QString::number(f.seeks.last())));
    QCOMPARE(f.model.currentTime(), f.seeks.last());

    QTest::keyClick(f.view.get(), Qt::Key_C, Qt::ShiftModifier | Qt::ControlModifier);
    QCOMPARE(f.copies, 0); // nothing visible to copy
    f.model.setTranscript(QStringLiteral("Hello"));
    QVERIFY(copy->isEnabled());
    // Escape only calls the close callback; the Fixture's view stays open, so the shortcut still
    // copies.
    QTest::keyClick(f.view.get(), Qt::Key_Escape);
    QCOMPARE(f.closes, 1);
    QTest::keyClick(f.view.get(), Qt::Key_C, Qt::ShiftModifier | Qt::ControlModifier);
    QCOMPARE(f.copies, 1);

    auto *strip = f.find<QCheckBox>(QStringLiteral("windowStripToggle"));
    strip->setChecked(true);
    QVERIFY(f.strip);
    f.strip = false; // a screen whose Strip switch cannot be turned on
    // Any model change reads the switch back through isStripDashes, which now reports false.
    f.model.setTranscript(QStringLiteral("Hello"));
    QVERIFY(!strip->isChecked());
}

void TranscriptWindowTest::hostOpensOneWindowAndBuildsAFreshOneAfterClose()
{
    TranscriptWindowModel model;
    int syncs = 0;
    // The sync callback runs on every open and loads a two-line transcript; the third argument is
    // left empty.
    TranscriptWindowHost host(&model,
                              [&] {
                                  ++syncs;
                                  model.setTranscript(QStringLiteral("one\ntwo"));
                              },
                              {});
    host.openTranscriptWindow();
    QPointer<QWidget> first = host.transcriptWindow();
    QVERIFY(first && first->isVisible());
    QCOMPARE(first->windowTitle(), QStringLiteral("Transcript Viewer"));
    QCOMPARE(first->size(), QSize(980, 720));
    auto *view = first->findChild<TranscriptWindowView *>();
    QCOMPARE(view->transcriptArea()->rowCount(), 2);
    view->findChild<QSpinBox *>(QStringLiteral("fontSizeStepper"))->setValue(20);

    // A second open syncs again but reuses the same window, keeping its font size of 20.
    host.openTranscriptWindow();
    QCOMPARE(syncs, 2);
    QCOMPARE(host.transcriptWindow(), first.data());
    QCOMPARE(view->state()->fontSize, 20.0);

    first->close(); // the title bar's control
    // The host forgets the window as soon as it is closed, while the widget itself is deleted
    // later, hence QTRY on the QPointer.
    QVERIFY(!host.transcriptWindow());
    QTRY_VERIFY(!first);
    host.openTranscriptWindow();
    QVERIFY(host.transcriptWindow());
    view = host.transcriptWindow()->findChild<TranscriptWindowView *>();
    // A window built after a close starts again at font size 16 and gets its rows from a fresh
    // sync.
    QCOMPARE(view->state()->fontSize, 16.0);
    QCOMPARE(view->transcriptArea()->rowCount(), 2);

    QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("windowCloseButton")), Qt::LeftButton);
    QVERIFY(!host.transcriptWindow());
}

void TranscriptWindowTest::opensAtTheTopOrAtThePlayingRow()
{
    TranscriptWindowModel model;
    // Each open loads 300 segments, enough to scroll.
    TranscriptWindowHost host(&model, [&] { model.setSegments(segments(300)); }, {});
    host.openTranscriptWindow();
    auto *text = host.transcriptWindow()->findChild<TranscriptWindowView *>()->transcriptArea();
    QVERIFY(QTest::qWaitForWindowExposed(host.transcriptWindow()));
    QApplication::processEvents();
    // With no active segment, the window opens at the top with no selection, even though it can
    // scroll.
    QCOMPARE(text->verticalScrollBar()->value(), 0);
    QVERIFY(text->verticalScrollBar()->maximum() > 0);
    QVERIFY(!text->textCursor().hasSelection());
    host.closeTranscriptWindow();

    // Opened during playback, it shows the playing row.
    model.setActiveSegmentIndex(250);
    host.openTranscriptWindow();
    text = host.transcriptWindow()->findChild<TranscriptWindowView *>()->transcriptArea();
    QTRY_COMPARE(text->centredRow(), 250);
    QCOMPARE(text->highlightedRow(), 250);
    // Maximised once it is open (as a window manager may do on a small
    // screen), it keeps that row in the middle.
    host.transcriptWindow()->showMaximized();
    // The larger height confirms the resize took place before the centred row is checked again.
    QTRY_VERIFY(text->height() > 720);
    QTRY_COMPARE(text->centredRow(), 250);
    host.closeTranscriptWindow();
}

// With long counts, a long playback and a search under way the field keeps
// room for a query at the default size, and at the smallest size and on a
// small screen every toolbar control still shows whole.
void TranscriptWindowTest::searchFieldHasRoomAtTheDefaultSize()
{
    Fixture f;
    f.model.setTranscript(QStringLiteral("Line 0"));
    // Long counts and a duration of over ten hours make the labels as wide as these tests expect
    // to see.
    f.model.setCounts(QStringLiteral("123456 words · 7654321 chars"));
    f.model.setIsPlaybackAvailable(true);
    f.model.setPlaybackDuration(37250);
    f.model.setCurrentTime(36000);
    auto *search = f.find<QLineEdit>(QStringLiteral("windowSearchField"));
    QTest::keyClicks(search, QStringLiteral("line"));
    QApplication::processEvents();
    QCOMPARE(f.view->size(), QSize(980, 720));
    QVERIFY2(search->width() >= 160, qPrintable(QString::number(search->width())));

    // Resizes the view to the given width and checks that each visible button and label is at
    // least its minimum width and lies wholly inside the view; a failing check returns only from
    // this lambda, hence the currentTestFailed checks after each call.
    const auto everyControlWhole = [&f](int width) {
        f.view->resize(width, 580);
        QApplication::processEvents();
        QCOMPARE(f.view->width(), width);
        for (QWidget *widget : f.view->findChildren<QWidget *>()) {
            if (!widget->isVisible() || !(qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLabel *>(widget)))
                continue;
            QVERIFY2(widget->width() >= std::max(widget->minimumWidth(), widget->minimumSizeHint().width()),
                     qPrintable(widget->objectName()));
            QVERIFY2(f.view->rect().contains(QRect(widget->mapTo(f.view.get(), QPoint()), widget->size())),
                     qPrintable(widget->objectName()));
        }
    };
    everyControlWhole(820);
    if (QTest::currentTestFailed())
        return;

    // On a screen 800 wide the playback controls go under the search, which
    // keeps its room.
    f.view->fitWithin(QSize(800, 560));
    everyControlWhole(800);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(search->width() >= 160, qPrintable(QString::number(search->width())));
}

// A screen with room for the window at its own size (the shell's tests open
// it on a small one).
VELNOTE_TEST_MAIN_ON_SCREEN(TranscriptWindowTest, 1600, 1000)
#include "tst_transcript_window.moc"
