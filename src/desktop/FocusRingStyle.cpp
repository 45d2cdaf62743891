/*
 * A proxy style that changes three drawing hooks and passes everything else to the base style.
 * Focus rectangles on item-view rows are replaced by drawFocusRing in a colour that contrasts with
 * the row. Flat push buttons get the same ring on top of the base drawing when focus came from the
 * keyboard. Scroll-bar grooves and handles are painted here in opaque solid colours, and only the
 * arrow buttons are left to the base style.
 */
#include "desktop/FocusRingStyle.h"

#include <QPainter>
#include <QStyleOption>

#include <algorithm>

namespace velnote
{

void FocusRingStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                   const QWidget *widget) const
{
    // Only focus rectangles drawn for item-view rows (State_Item) are replaced; every other
    // primitive is drawn by the base style.
    if (element != PE_FrameFocusRect || !(option->state & State_Item)) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // In the selected text's colour on a selected row, else in the accent.
    const bool selected = option->state & State_Selected;
    drawFocusRing(painter, option->rect,
                  option->palette.color(selected ? QPalette::HighlightedText : QPalette::Highlight));
}

void FocusRingStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                                 const QWidget *widget) const
{
    // The base style draws the button first, so the ring is painted over it.
    QProxyStyle::drawControl(element, option, painter, widget);
    const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
    // State_KeyboardFocusChange limits the ring to keyboard focus, so a button clicked with the
    // mouse shows no ring.
    if (element == CE_PushButton && button && (button->features & QStyleOptionButton::Flat) &&
        (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange))
        drawFocusRing(painter, option->rect, option->palette.color(QPalette::Highlight));
}

void FocusRingStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                        const QWidget *widget) const
{
    const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
    // Only scroll bars that come with a slider option are painted by hand.
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // Flat: in opaque solid colours, which Qt paints on this thread.
    const QPalette &palette = bar->palette;
    const QRect rect = bar->rect;
    painter->save();
    if (bar->subControls & SC_ScrollBarGroove) {
        // darker(108) divides the brightness by 1.08, so the groove sits just off the base colour.
        painter->fillRect(rect, palette.color(QPalette::Base).darker(108));
        // A one-pixel line along the left edge of a vertical bar, or the top edge of a horizontal
        // one, separates the groove from the content.
        const QRect edge = bar->orientation == Qt::Vertical ? QRect(rect.topLeft(), QSize(1, rect.height()))
                                                            : QRect(rect.topLeft(), QSize(rect.width(), 1));
        painter->fillRect(edge, palette.color(QPalette::Window).darker(125));
    }
    // Asked through proxy() so that a style wrapping this one can still move the handle.
    const QRect handle = proxy()->subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
    // No handle is drawn when the range is empty (maximum equal to minimum), because there is
    // nothing to scroll.
    if ((bar->subControls & SC_ScrollBarSlider) && handle.isValid() && bar->maximum > bar->minimum) {
        const bool pressed = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & State_Sunken);
        const bool hovered = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & State_MouseOver);
        QColor fill = palette.color(QPalette::Mid);
        // Pressed takes precedence over hovered; a disabled bar then overrides both.
        fill = pressed ? fill.darker(130) : hovered ? fill.darker(115) : fill;
        if (!(bar->state & State_Enabled))
            fill = palette.color(QPalette::Base).darker(125);
        // The alpha is forced to full so the handle is always a solid fill, even when the palette
        // colour is translucent.
        fill.setAlpha(255);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        // The inset is 3 px on the top and left and 2 px on the bottom and right. Half the shorter
        // side as the radius makes a pill shape: a 10 px wide handle becomes 5 px wide with a
        // radius of 2.5.
        const QRectF shape = QRectF(handle).adjusted(3, 3, -2, -2);
        const qreal radius = std::min(shape.width(), shape.height()) / 2;
        painter->drawRoundedRect(shape, radius, radius);
    }
    // The painter is restored before the base style runs, so the pen, brush and antialiasing set
    // here don't carry over.
    painter->restore();
    // The arrows, small, as the base style draws them.
    QStyleOptionSlider arrows = *bar;
    // Only the arrow sub-controls are passed on, so the base style does not paint its own groove
    // and handle over these.
    arrows.subControls = bar->subControls & (SC_ScrollBarAddLine | SC_ScrollBarSubLine);
    if (arrows.subControls)
        QProxyStyle::drawComplexControl(control, &arrows, painter, widget);
}

void drawFocusRing(QPainter *painter, const QRect &rect, const QColor &color)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(color, 2));
    painter->setBrush(Qt::NoBrush);
    // A 1 px inset keeps the 2 px pen inside `rect`.
    painter->drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), 3, 3);
    painter->restore();
}

} // namespace velnote
