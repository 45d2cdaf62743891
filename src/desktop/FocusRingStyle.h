#pragma once

#include <QProxyStyle>

namespace velnote
{

// The desktop's style, with a focus ring that shows on the lists' current
// row: the usual one is drawn in the selection's colour and vanishes on a
// selected row, so Tab into a list showed nothing.
class FocusRingStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override;
};

} // namespace velnote
