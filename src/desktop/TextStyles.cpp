#include "desktop/TextStyles.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

namespace velnote::TextStyles
{

namespace
{

QFont scaled(double factor, QFont::Weight weight = QFont::Normal)
{
    QFont f = QApplication::font();
    const double base = f.pointSizeF() > 0 ? f.pointSizeF() : 10.0;
    f.setPointSizeF(base * factor);
    f.setWeight(weight);
    return f;
}

} // namespace

QFont largeTitle() { return scaled(1.9, QFont::Bold); }
QFont title() { return scaled(1.6, QFont::Bold); }
QFont title2() { return scaled(1.4, QFont::DemiBold); }
QFont headline() { return scaled(1.0, QFont::DemiBold); }
QFont body() { return scaled(1.0); }
QFont subheadline() { return scaled(0.93); }
QFont footnote() { return scaled(0.87); }
QFont caption() { return scaled(0.82); }
QFont caption2() { return scaled(0.78); }

QFont monospaced()
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    return f;
}

QColor secondaryColor()
{
    QColor c = QApplication::palette().color(QPalette::WindowText);
    c.setAlphaF(0.6);
    return c;
}

QColor orange() { return QColor(0xE6, 0x7E, 0x00); }
QColor red() { return QColor(0xD7, 0x26, 0x1E); }
QColor blue() { return QColor(0x0A, 0x64, 0xD8); }
QColor green() { return QColor(0x2E, 0x9E, 0x44); }

QColor accent() { return QApplication::palette().color(QPalette::Active, QPalette::Highlight); }

void setProminent(QPushButton *button, const QColor &tint)
{
    // Restyling is costly; screens call this on every redraw.
    const QString key = tint.name(QColor::HexArgb);
    if (button->property("prominentTint").toString() == key)
        return;
    button->setProperty("prominentTint", key);
    const QString faded = QStringLiteral("rgba(%1, %2, %3, 115)").arg(tint.red()).arg(tint.green()).arg(tint.blue());
    // The focus ring takes the room of a border the fill covers otherwise, so
    // the button keeps its size when Tab reaches it. It is drawn in the
    // text's colour: the fill may be the accent colour that rings other
    // controls, and the text's colour stands out against both the fill and
    // the window.
    const QColor ring = button->palette().color(QPalette::Active, QPalette::WindowText);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: white; border: 2px solid transparent;"
                       " border-radius: 6px; padding: 3px 12px; }"
                       "QPushButton:pressed { background-color: %2; }"
                       "QPushButton:focus { border-color: %4; }"
                       "QPushButton:disabled { background-color: %3; color: rgba(255, 255, 255, 170); }")
            .arg(tint.name(), tint.darker(125).name(), faded, ring.name()));
}

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    widget->setPalette(p);
}

} // namespace velnote::TextStyles
