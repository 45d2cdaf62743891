#include "desktop/FocusRingStyle.h"
#include "desktop/TextStyles.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QTest>

#include <memory>

using namespace velnote;

namespace
{

int distance(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

qsizetype threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// A scroll bar that tells the style what it paints.
class ShownScrollBar : public QScrollBar
{
public:
    ShownScrollBar() : QScrollBar(Qt::Vertical) {}
    QStyleOptionSlider option() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return option;
    }
};

// `bar` made a tall vertical scroll bar, its handle taller than Qt's limit
// too, as `style` paints it at `ratio`.
QImage paintedScrollBar(QStyle *style, qreal ratio, QScrollBar *bar)
{
    bar->setStyle(style);
    bar->setRange(0, 300);
    bar->setPageStep(150);
    bar->setValue(150);
    bar->resize(16, 600);
    QImage image(bar->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    bar->render(&image);
    return image;
}

} // namespace

class TextStylesTest : public QObject
{
    Q_OBJECT
private slots:
    // First: it needs a process in which nothing has painted a tall fill yet.
    void tallScrollBarIsPaintedOnItsOwnThread();
    void prominentButtonShowsFocus_data();
    void prominentButtonShowsFocus();
    void listRingsItsSelectedRow();
};

// A long list's scroll bar is painted without Qt's painting threads, which
// the window would wait for, and shows where the list is.
void TextStylesTest::tallScrollBarIsPaintedOnItsOwnThread()
{
    FocusRingStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
    const qsizetype threads = threadCount();
    for (const qreal ratio : {1.0, 1.5, 2.0, 3.0}) {
        ShownScrollBar bar;
        const QImage image = paintedScrollBar(&style, ratio, &bar);
        const QStyleOptionSlider option = bar.option();
        QVERIFY(option.maximum > 0);
        const QRect handle = style.subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar);
        QVERIFY2(handle.height() >= 96 && handle.top() > 40,
                 qPrintable(QStringLiteral("handle %1 px at %2").arg(handle.height()).arg(handle.top())));
        const QColor groove = image.pixelColor(QPoint(8, handle.top() - 20) * ratio);
        const QColor inHandle = image.pixelColor(handle.center() * ratio);
        QVERIFY2(distance(inHandle, groove) > 40,
                 qPrintable(QStringLiteral("at %1: %2 on %3").arg(ratio).arg(inHandle.name(), groove.name())));
    }
    QCOMPARE(threadCount(), threads);
    // The base style alone does start them: the count above can see them.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QScrollBar bar(Qt::Vertical);
    paintedScrollBar(fusion.get(), 1.0, &bar);
    QVERIFY(threadCount() > threads);
}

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
