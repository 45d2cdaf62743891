/*
 * Tests the window placement helpers. placeWindow is checked as a pure function that takes a
 * wanted size, an available screen area and frame margins and returns a geometry and a maximised
 * flag. showPlaced and bringToFront are checked on real widgets against the primary screen's
 * available geometry. Every result must keep the frame inside the available area.
 */
#include "desktop/WindowPlacement.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

using namespace velnote;

// WindowPlacement is used as a QTest column type, which needs a registered metatype.
Q_DECLARE_METATYPE(WindowPlacement)

class WindowPlacementTest : public QObject
{
    Q_OBJECT
private slots:
    void placement_data();
    void placement();
    void tooLargeForTheScreenStaysOnIt();
    void broughtToFrontAsItWas_data();
    void broughtToFrontAsItWas();
};

void WindowPlacementTest::placement_data()
{
    QTest::addColumn<QSize>("wanted");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<WindowPlacement>("expected");
    const QSize main(1200, 700);
    // When it fits, the frame-added rect is centred: x = (1600 − 1208) / 2 + 4 = 200, y = (1000 −
    // 734) / 2 + 30 = 163.
    QTest::newRow("room to spare: centred") << main << QRect(0, 0, 1600, 1000) << QMargins(4, 30, 4, 4)
                                            << WindowPlacement{QRect(200, 163, 1200, 700), false};
    // 1200 + 4 + 4 = 1208 by 700 + 40 + 4 = 744 fills the area exactly, so it is not maximised and
    // sits at the frame's offsets.
    QTest::newRow("just fits with its frame") << main << QRect(0, 0, 1208, 744) << QMargins(4, 40, 4, 4)
                                              << WindowPlacement{QRect(4, 40, 1200, 700), false};
    // Too large: the window fills the area less its frame, 800 − 2 = 798 by 600 − 25 = 575 at (1,
    // 24), and is maximised. In the next row the width fits and stays centred at x = (1280 − 1200)
    // / 2 = 40, while the height is cut to 688 − 37 = 651 at y = 32 + 37 = 69.
    QTest::newRow("800x600") << main << QRect(0, 0, 800, 600) << QMargins(1, 24, 1, 1)
                             << WindowPlacement{QRect(1, 24, 798, 575), true};
    // Wide enough, but a panel and the title bar leave too little height.
    QTest::newRow("short of height") << main << QRect(0, 32, 1280, 688) << QMargins(0, 37, 0, 0)
                                     << WindowPlacement{QRect(40, 69, 1200, 651), true};
    // Without a frame, the area is used whole, and its origin on the second screen (x 1920) is
    // kept.
    QTest::newRow("a second screen") << QSize(980, 720) << QRect(1920, 0, 800, 600) << QMargins()
                                     << WindowPlacement{QRect(1920, 0, 800, 600), true};
}

void WindowPlacementTest::placement()
{
    QFETCH(QSize, wanted);
    QFETCH(QRect, available);
    QFETCH(QMargins, frame);
    QFETCH(WindowPlacement, expected);
    const WindowPlacement placed = placeWindow(wanted, available, frame);
    QCOMPARE(placed.geometry, expected.geometry);
    QCOMPARE(placed.maximized, expected.maximized);
    // The rule every row must keep: the geometry plus its frame lies inside the available area.
    QVERIFY(available.contains(placed.geometry.marginsAdded(frame)));
}

// A window larger than the screen opens on it whole, its frame included.
void WindowPlacementTest::tooLargeForTheScreenStaysOnIt()
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget shown;
    // Half the screen fits, so the window keeps exactly that size.
    showPlaced(&shown, available.size() / 2);
    QVERIFY(QTest::qWaitForWindowExposed(&shown));
    QCOMPARE(shown.size(), available.size() / 2);
    QVERIFY(available.contains(shown.frameGeometry()));

    QWidget large;
    // Wider and taller than the screen: the window has to open maximised and still be on the
    // screen.
    showPlaced(&large, available.size() + QSize(400, 100));
    QVERIFY(QTest::qWaitForWindowExposed(&large));
    QTRY_VERIFY(large.isMaximized());
    QVERIFY2(available.contains(large.frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                       .arg(large.frameGeometry().x())
                                                                       .arg(large.frameGeometry().y())
                                                                       .arg(large.frameGeometry().width())
                                                                       .arg(large.frameGeometry().height())));
    // The normal geometry behind the maximised one must also fit, so restoring it keeps the frame
    // on screen.
    large.showNormal();
    QTRY_VERIFY(!large.isMaximized());
    QVERIFY(available.contains(large.frameGeometry()));
}

void WindowPlacementTest::broughtToFrontAsItWas_data()
{
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<bool>("minimized");
    QTest::newRow("normal") << false << false;
    QTest::newRow("maximised") << true << false;
    QTest::newRow("minimised") << false << true;
    QTest::newRow("minimised while maximised") << true << true;
}

// A second start (or a second "Open Full View") shows the window as it was
// before it was minimised, and leaves a shown one as it is.
void WindowPlacementTest::broughtToFrontAsItWas()
{
    QFETCH(bool, maximized);
    QFETCH(bool, minimized);
    const QSize normal = QGuiApplication::primaryScreen()->availableGeometry().size() / 2;
    QWidget window;
    window.resize(normal);
    if (maximized)
        window.showMaximized();
    else
        window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The window manager applies states asynchronously, hence the QTRY waits here and below.
    QTRY_COMPARE(window.isMaximized(), maximized);
    // The size before minimising is the one bringToFront has to restore: the normal size, or the
    // maximised size for the maximised rows.
    const QSize shown = window.size();
    if (minimized) {
        window.showMinimized();
        QTRY_VERIFY(window.isMinimized());
    }

    // Has to un-minimise and keep the maximised state as it was; a window that is already shown is
    // left as it is.
    bringToFront(&window);
    QTRY_VERIFY(!window.isMinimized());
    QVERIFY(window.isVisible());
    QCOMPARE(window.isMaximized(), maximized);
    QTRY_COMPARE(window.size(), shown);
}

VELNOTE_TEST_MAIN(WindowPlacementTest)
#include "tst_window_placement.moc"
