#include "desktop/FocusRingStyle.h"

#include <QPainter>
#include <QStyleOption>

namespace velnote
{

void FocusRingStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                   const QWidget *widget) const
{
    if (element != PE_FrameFocusRect || !(option->state & State_Item)) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // In the selected text's colour on a selected row, else in the accent.
    const bool selected = option->state & State_Selected;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(option->palette.color(selected ? QPalette::HighlightedText : QPalette::Highlight), 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(option->rect).adjusted(1, 1, -1, -1), 3, 3);
    painter->restore();
}

} // namespace velnote
