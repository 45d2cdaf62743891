/*
 * Tests PlaybackSlider through a Fixture that shows it halfway through a recording, echoes every
 * seekRequested value back through setPlayback as a player's owner would, and counts scrubStarted
 * and scrubEnded. The data-driven test moves the slider by click, drag or key and checks the last
 * seek, the slider's value in milliseconds and the time label together. The other two tests check
 * that a held thumb ignores position reports until release, and that the slider's range follows
 * the length it is given.
 */
#include "core/HistoryEntryInfo.h"
#include "desktop/PlaybackSlider.h"
#include "support/SliderClicks.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

using namespace velnote;

namespace
{

// A slider halfway through a recording (120 s unless told), recording what
// it asks for and, as a player's owner does, reporting each sought position
// back.
struct Fixture {
    // The lambdas connected below capture this, so a Fixture has to stay where it was built;
    // moving it would leave them pointing at the old object.
    std::unique_ptr<PlaybackSlider> widget;
    // Every seekRequested value, in the order emitted; tests read the last one and the count.
    QList<double> seeks;
    int scrubsStarted = 0;
    int scrubsEnded = 0;

    // The length the echo lambda reports back with each seek, so an echoed seek never changes the
    // range.
    double length;

    explicit Fixture(double length = 120) : length(length)
    {
        widget = std::make_unique<PlaybackSlider>(
            PlaybackSlider::Options{.sliderName = QStringLiteral("slider"), .formatTime = &formatPlaybackTime});
        widget->resize(400, 60);
        widget->show();
        // Echoing each seek makes the slider and the label show the sought position, which is what
        // the value and label checks compare against.
        QObject::connect(widget.get(), &PlaybackSlider::seekRequested, [this](double s) {
            seeks << s;
            widget->setPlayback(s, this->length);
        });
        QObject::connect(widget.get(), &PlaybackSlider::scrubStarted, [this] { ++scrubsStarted; });
        QObject::connect(widget.get(), &PlaybackSlider::scrubEnded, [this] { ++scrubsEnded; });
        // Starts at the middle: 60 s of the default 120, so the arrows give 65 and 55 and the page
        // keys 72 and 48 (a tenth is 12 s).
        widget->setPlayback(length / 2, length);
    }
    QSlider *slider() const { return widget->slider(); }
    QString time() const { return widget->findChild<QLabel *>(QStringLiteral("playbackTime"))->text(); }
};

} // namespace

class PlaybackSliderTest : public QObject
{
    Q_OBJECT
private slots:
    void everyWayOfMovingSeeks_data();
    void everyWayOfMovingSeeks();
    void heldThumbIgnoresUpdates();
    void rangeAndLabels();
};

void PlaybackSliderTest::everyWayOfMovingSeeks_data()
{
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<int>("key");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<double>("expected");
    QTest::addColumn<double>("length");
    // A click lands within half a handle of the pointer; keys are exact.
    QTest::newRow("click the groove left of the thumb") << "click" << 0 << 0.25 << 30.0 << 120.0;
    QTest::newRow("click the groove right of the thumb") << "click" << 0 << 0.75 << 90.0 << 120.0;
    // The drag ends at 0.9 of the groove: 0.9 × 120 = 108 s.
    QTest::newRow("drag the thumb") << "drag" << 0 << 0.9 << 108.0 << 120.0;
    QTest::newRow("right arrow: 5 s on") << "key" << int(Qt::Key_Right) << 0.0 << 65.0 << 120.0;
    QTest::newRow("left arrow: 5 s back") << "key" << int(Qt::Key_Left) << 0.0 << 55.0 << 120.0;
    QTest::newRow("page up: a tenth on") << "key" << int(Qt::Key_PageUp) << 0.0 << 72.0 << 120.0;
    QTest::newRow("page down: a tenth back") << "key" << int(Qt::Key_PageDown) << 0.0 << 48.0 << 120.0;
    QTest::newRow("home: the start") << "key" << int(Qt::Key_Home) << 0.0 << 0.0 << 120.0;
    QTest::newRow("end: the end") << "key" << int(Qt::Key_End) << 0.0 << 120.0 << 120.0;
    // For an 8 s file the start is 4 s: one right arrow adds 8/20 = 0.4 (4.4), and page down takes
    // off 8/10 = 0.8 (3.2).
    QTest::newRow("short file: the arrows a twentieth") << "key" << int(Qt::Key_Right) << 0.0 << 4.4 << 8.0;
    QTest::newRow("short file: the page keys a tenth") << "key" << int(Qt::Key_PageDown) << 0.0 << 3.2 << 8.0;
}

void PlaybackSliderTest::everyWayOfMovingSeeks()
{
    QFETCH(QString, gesture);
    QFETCH(int, key);
    QFETCH(double, fraction);
    QFETCH(double, expected);
    QFETCH(double, length);
    Fixture f(length);
    QSlider *slider = f.slider();
    if (gesture == "click") {
        QTest::mouseClick(slider, Qt::LeftButton, {}, test::grooveAt(slider, fraction));
    } else if (gesture == "drag") {
        // The press is at 0.5, where the thumb sits, so it grabs the thumb; the move through 0.7
        // makes at least two seeks before the release.
        QTest::mousePress(slider, Qt::LeftButton, {}, test::grooveAt(slider, 0.5));
        QTest::mouseMove(slider, test::grooveAt(slider, 0.7));
        QTest::mouseMove(slider, test::grooveAt(slider, fraction));
        QTest::mouseRelease(slider, Qt::LeftButton, {}, test::grooveAt(slider, fraction));
    } else {
        QTest::keyClick(slider, Qt::Key(key));
    }
    QVERIFY(!f.seeks.isEmpty());
    // Mouse rows allow 20 px worth of seconds: for a 400 px slider and 120 s that is 120 × 20 /
    // 400 = 6 s. Keys must land exactly.
    const double tolerance = gesture == "key" ? 0.0 : length * 20 / slider->width();
    QVERIFY2(qAbs(f.seeks.last() - expected) <= tolerance, qPrintable(QString::number(f.seeks.last())));
    // The slider counts milliseconds, so a 65 s seek is the value 65000.
    QCOMPARE(slider->value(), qRound(f.seeks.last() * 1000));
    QCOMPARE(f.time(), formatPlaybackTime(f.seeks.last()));
    if (gesture == "drag")
        QVERIFY(f.seeks.size() >= 2); // it seeks as it goes, not only at the end
    // Mouse gestures hold the thumb from press to release; keys do not.
    const int held = gesture == "key" ? 0 : 1;
    QCOMPARE(f.scrubsStarted, held);
    QCOMPARE(f.scrubsEnded, held);
}

void PlaybackSliderTest::heldThumbIgnoresUpdates()
{
    Fixture f;
    QSlider *slider = f.slider();
    QTest::mousePress(slider, Qt::LeftButton, {}, test::grooveAt(slider, 0.25));
    const int held = slider->value();
    // Reports that arrive while the thumb is pressed must not move it.
    f.widget->setPlayback(61, 120); // the position timer goes on meanwhile
    f.widget->setPlayback(61.2, 120);
    QCOMPARE(slider->value(), held);
    QCOMPARE(f.time(), formatPlaybackTime(held / 1000.0));
    const qsizetype seeks = f.seeks.size();
    // On release the slider takes 61.2 s, the last report (61200 ms, shown as 1:01).
    QTest::mouseRelease(slider, Qt::LeftButton, {}, test::grooveAt(slider, 0.25));
    // Released: the latest report shows, and showing it seeks nothing.
    QCOMPARE(slider->value(), 61200);
    QCOMPARE(f.time(), QStringLiteral("1:01"));
    QCOMPARE(f.seeks.size(), seeks);
}

void PlaybackSliderTest::rangeAndLabels()
{
    Fixture f;
    // The maximum is length × 1000: 120 s gives 120000, with 2:00 as the duration label.
    QCOMPARE(f.slider()->maximum(), 120000);
    QCOMPARE(f.widget->findChild<QLabel *>(QStringLiteral("playbackDuration"))->text(), QStringLiteral("2:00"));
    // A zero length still gives a one-second range (1000).
    f.widget->setPlayback(0, 0); // nothing known: the smallest range
    QCOMPARE(f.slider()->maximum(), 1000);
    // 150 s past a 120 s length widens the range to 150000 so the value fits.
    f.widget->setPlayback(150, 120); // a position past the length widens it
    QCOMPARE(f.slider()->maximum(), 150000);
    QCOMPARE(f.slider()->value(), 150000);
    // setPlayback never emits seekRequested, not even the call the Fixture makes when it is built.
    QVERIFY(f.seeks.isEmpty()); // updates are not the user's moves
}

VELNOTE_TEST_MAIN(PlaybackSliderTest)
#include "tst_playback_slider.moc"
