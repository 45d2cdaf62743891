#include "gui/screens/HistoryRowDelegate.h"

#include "core/HistoryListModel.h"
#include "desktop/SymbolIcons.h"
#include "desktop/TextStyles.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOption>
#include <QTextLayout>

namespace velnote
{

namespace
{

constexpr int margin = 4;
constexpr int spacing = 6;
constexpr int chipHeight = 20;

// Draws a chip at `x` and returns where the next one may start.
int drawChip(QPainter *painter, int x, int y, const QString &text, const QString &symbol)
{
    const QFont font = TextStyles::caption();
    const QFontMetrics metrics(font);
    const int width = 8 + 12 + 4 + metrics.horizontalAdvance(text) + 8;
    const QRect chip(x, y, width, chipHeight);
    QColor fill = TextStyles::secondaryColor();
    fill.setAlphaF(0.12);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(chip, 6, 6);
    symbolIcon(symbol).paint(painter, QRect(x + 8, y + (chipHeight - 12) / 2, 12, 12));
    painter->setFont(font);
    painter->setPen(QApplication::palette().color(QPalette::Text));
    painter->drawText(chip.adjusted(8 + 12 + 4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    return chip.right() + 8;
}

} // namespace

void HistoryRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    using enum HistoryListModel::Role;
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    // The focus ring goes round the whole row below: the style's would go
    // round the (empty) text.
    background.state &= ~QStyle::State_HasFocus;
    QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.state |= QStyle::State_Item | QStyle::State_KeyboardFocusChange;
        focus.backgroundColor = option.palette.color(
            option.state & QStyle::State_Selected ? QPalette::Highlight : QPalette::Base);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, option.widget);
    }

    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = selected ? text : TextStyles::secondaryColor();
    const QRect area = option.rect.adjusted(margin + 2, margin, -margin - 2, -margin);

    // Title line: the date on the right, the name takes what is left.
    const QFont dateFont = TextStyles::footnote();
    const QString date = index.data(dateRole).toString();
    const int dateWidth = QFontMetrics(dateFont).horizontalAdvance(date);
    const QFont headline = TextStyles::headline();
    const QFontMetrics headlineMetrics(headline);
    const QRect titleRect(area.left(), area.top(), area.width(), headlineMetrics.height());
    painter->setFont(dateFont);
    painter->setPen(secondary);
    painter->drawText(titleRect, Qt::AlignRight | Qt::AlignVCenter, date);
    painter->setFont(headline);
    painter->setPen(text);
    const int nameWidth = qMax(0, area.width() - dateWidth - 8);
    painter->drawText(titleRect.adjusted(0, 0, -(dateWidth + 8), 0), Qt::AlignLeft | Qt::AlignVCenter,
                      headlineMetrics.elidedText(index.data(nameRole).toString(), Qt::ElideMiddle, nameWidth));

    // Preview: at most two lines, the second cut at its end.
    const QFont body = TextStyles::body();
    const QFontMetrics bodyMetrics(body);
    int y = titleRect.bottom() + 1 + spacing;
    painter->setFont(body);
    painter->setPen(secondary);
    QTextLayout layout(index.data(previewRole).toString(), body);
    layout.beginLayout();
    for (int line = 0; line < 2; ++line) {
        QTextLine textLine = layout.createLine();
        if (!textLine.isValid())
            break;
        textLine.setLineWidth(area.width());
        QString part = layout.text().mid(textLine.textStart(), textLine.textLength());
        if (line == 1)
            part = bodyMetrics.elidedText(layout.text().mid(textLine.textStart()), Qt::ElideRight, area.width());
        painter->drawText(QRect(area.left(), y, area.width(), bodyMetrics.height()), Qt::AlignLeft, part);
        y += bodyMetrics.lineSpacing();
    }
    layout.endLayout();

    y = area.bottom() + 1 - chipHeight;
    const int x = drawChip(painter, area.left(), y, index.data(modelRole).toString(), QStringLiteral("cpu"));
    drawChip(painter, x, y, index.data(languageRole).toString(), QStringLiteral("globe"));
    painter->restore();
}

QSize HistoryRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    Q_UNUSED(option);
    Q_UNUSED(index);
    const int title = QFontMetrics(TextStyles::headline()).height();
    const int preview = 2 * QFontMetrics(TextStyles::body()).lineSpacing();
    // No width of its own: the list gives every row the width of what it
    // shows, also once a scroll bar takes some of it. A width taken from the
    // list before that overflowed it, clipped the dates and added a
    // horizontal scroll bar.
    return QSize(1, margin + title + spacing + preview + spacing + chipHeight + margin);
}

} // namespace velnote
