#pragma once

#include <QProxyStyle>

class QPainter;

namespace velnote
{

// The desktop's style, with a focus ring that shows on the lists' current
// row: the usual one is drawn in the selection's colour and vanishes on a
// selected row, so Tab into a list showed nothing. A flat button, which the
// base style draws alike with and without focus, gets the ring too.
// Scroll bars are flat, in solid colours: Qt 6.4 hands a gradient, or a line
// of a colour it blends, that spans 96 lines or more to its painting threads
// and waits for them all, and on a busy machine, where those threads wait for
// a processor, each repaint of a long list's scroll bar held the window for
// tens of milliseconds (the first one also started the threads).
class FocusRingStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override;
};

// The ring this style draws, inside `rect`: for a control that paints its
// focus itself, so it looks the same.
void drawFocusRing(QPainter *painter, const QRect &rect, const QColor &color);

} // namespace velnote
