#include "desktop/FocusRingStyle.h"
#include "desktop/TextStyles.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

using namespace velnote;

namespace
{

int distance(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

} // namespace

class TextStylesTest : public QObject
{
    Q_OBJECT
private slots:
    void prominentButtonShowsFocus_data();
    void prominentButtonShowsFocus();
    void listRingsItsSelectedRow();
};

void TextStylesTest::prominentButtonShowsFocus_data()
{
    QTest::addColumn<QColor>("tint");
    QTest::newRow("accent") << TextStyles::accent();
    QTest::newRow("red") << TextStyles::red();
}

// Tab reaching a prominent button rings it, in a colour that stands out
// against its fill and against the window, and the button keeps its size.
void TextStylesTest::prominentButtonShowsFocus()
{
    QFETCH(QColor, tint);
    QWidget window;
    auto *row = new QHBoxLayout(&window);
    auto *before = new QPushButton(QStringLiteral("Before"), &window);
    auto *button = new QPushButton(QStringLiteral("Transcribe"), &window);
    TextStyles::setProminent(button, tint);
    row->addWidget(before);
    row->addWidget(button);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    before->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    const QSize size = button->size();
    const QImage plain = button->grab().toImage();

    QTest::keyClick(before, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), button);
    QApplication::processEvents();
    QCOMPARE(button->size(), size);
    const QImage focused = button->grab().toImage();
    const int middle = focused.height() / 2;
    const QColor edge = focused.pixelColor(0, middle);
    const QColor fill = focused.pixelColor(6, middle);
    const QColor window_ = window.palette().color(QPalette::Window);
    QVERIFY2(distance(edge, plain.pixelColor(0, middle)) > 150,
             qPrintable(edge.name() + " " + plain.pixelColor(0, middle).name()));
    QVERIFY2(distance(edge, fill) > 150, qPrintable(edge.name() + " on " + fill.name()));
    QVERIFY2(distance(edge, window_) > 150, qPrintable(edge.name() + " beside " + window_.name()));
    QCOMPARE(plain.pixelColor(6, middle), fill);
}

// Tab reaching a list rings its current row in a colour that stands out
// against the selection's fill.
void TextStylesTest::listRingsItsSelectedRow()
{
    FocusRingStyle style;
    QWidget window;
    auto *column = new QHBoxLayout(&window);
    auto *before = new QPushButton(QStringLiteral("Before"), &window);
    auto *list = new QListWidget(&window);
    list->setStyle(&style);
    list->addItems({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});
    list->setCurrentRow(1);
    column->addWidget(before);
    column->addWidget(list);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    before->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    const QRect row = list->visualItemRect(list->currentItem());
    const QImage plain = list->viewport()->grab(row).toImage();

    QTest::keyClick(before, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), list);
    QApplication::processEvents();
    const QImage focused = list->viewport()->grab(row).toImage();
    const int middle = row.width() / 2;
    const QColor fill = plain.pixelColor(middle, row.height() / 2);
    for (const int y : {1, row.height() - 2}) {
        const QColor ring = focused.pixelColor(middle, y);
        QVERIFY2(distance(ring, fill) > 150, qPrintable(ring.name() + " on " + fill.name()));
    }
}

VELNOTE_TEST_MAIN(TextStylesTest)
#include "tst_text_styles.moc"
