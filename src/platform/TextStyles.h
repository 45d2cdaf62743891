#pragma once

#include <QColor>
#include <QFont>

class QLabel;
class QWidget;

namespace velnote::TextStyles {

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

// Paints a label's text in the given colour (keeps the palette's other roles).
void setTextColor(QWidget *widget, const QColor &color);
inline void setSecondary(QWidget *widget) { setTextColor(widget, secondaryColor()); }

} // namespace velnote::TextStyles
