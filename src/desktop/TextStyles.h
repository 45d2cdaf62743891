#pragma once

#include <QColor>
#include <QFont>

class QLabel;
class QPushButton;
class QWidget;

namespace velnote::TextStyles
{

// Desktop text styles, scaled from the application font.
QFont largeTitle(); // bold, about 1.9x
QFont title();
QFont title2();
QFont headline();   // semibold body
QFont body();
QFont subheadline();
QFont footnote();
QFont caption();
QFont caption2();
QFont monospaced();

QColor secondaryColor();
QColor orange();
QColor red();
QColor blue();
QColor green();
// The desktop's accent (selection) colour.
QColor accent();

// Paints a label's text in the given colour (keeps the palette's other roles).
void setTextColor(QWidget *widget, const QColor &color);
inline void setSecondary(QWidget *widget) { setTextColor(widget, secondaryColor()); }

// The prominent button style: filled with `tint`, white text.
void setProminent(QPushButton *button, const QColor &tint);

} // namespace velnote::TextStyles
