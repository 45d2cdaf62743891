/*
 * Makes the Tab chain follow the on-screen layout. Starting from the root's layout, it walks items
 * recursively: grid and form items are sorted by (row, column or role), and box layouts are
 * reversed when they run right-to-left or bottom-to-top. Each widget that accepts Tab focus is
 * collected before its children. Consecutive stops are then linked with setTabOrder.
 */
#include "desktop/TabOrder.h"

#include <QBoxLayout>
#include <QFormLayout>
#include <QGridLayout>
#include <QList>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <utility>

namespace velnote
{

namespace
{

// Declared ahead because the layout and widget overloads of collect call each other.
void collect(QWidget *widget, QList<QWidget *> &stops);

// The items of a grid-like layout row by row, each row by column.
QList<QLayoutItem *> byCell(QLayout *layout, const std::function<std::pair<int, int>(int index)> &cellOf)
{
    QList<std::pair<std::pair<int, int>, QLayoutItem *>> cells;
    for (int i = 0; i < layout->count(); ++i)
        cells.append({cellOf(i), layout->itemAt(i)});
    // Pairs compare by row first, then by column. For example, (0, 1) comes before (1, 0).
    // stable_sort keeps index order among items in the same cell.
    std::stable_sort(cells.begin(), cells.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<QLayoutItem *> items;
    for (const auto &cell : cells)
        items.append(cell.second);
    return items;
}

// The layout's items in the order they are seen.
QList<QLayoutItem *> shownOrder(QLayout *layout)
{
    if (auto *grid = qobject_cast<QGridLayout *>(layout)) {
        return byCell(grid, [grid](int index) {
            int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
            grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
            return std::pair(row, column);
        });
    }
    if (auto *form = qobject_cast<QFormLayout *>(layout)) {
        return byCell(form, [form](int index) {
            int row = 0;
            QFormLayout::ItemRole role = QFormLayout::LabelRole;
            form->getItemPosition(index, &row, &role);
            // The role is the second key, so in each row the label comes before its field.
            return std::pair(row, int(role));
        });
    }
    QList<QLayoutItem *> items;
    for (int i = 0; i < layout->count(); ++i)
        items.append(layout->itemAt(i));
    auto *box = qobject_cast<QBoxLayout *>(layout);
    // Reversed so the stops follow the screen order rather than the insertion order.
    if (box && (box->direction() == QBoxLayout::RightToLeft || box->direction() == QBoxLayout::BottomToTop))
        std::reverse(items.begin(), items.end());
    return items;
}

void collect(QLayout *layout, QList<QWidget *> &stops)
{
    for (QLayoutItem *item : shownOrder(layout)) {
        // Spacer items have neither a widget nor a layout, so they are skipped.
        if (QWidget *widget = item->widget())
            collect(widget, stops);
        else if (QLayout *inner = item->layout())
            collect(inner, stops);
    }
}

void collect(QWidget *widget, QList<QWidget *> &stops)
{
    // Separate windows such as dialogs keep their own Tab chain and are not entered.
    if (widget->isWindow())
        return;
    if (widget->focusPolicy() & Qt::TabFocus)
        stops.append(widget);
    // A scroll area's content is not in its layout, so it is reached through widget().
    if (auto *area = qobject_cast<QScrollArea *>(widget)) {
        if (area->widget())
            collect(area->widget(), stops);
    } else if (QLayout *layout = widget->layout()) {
        collect(layout, stops);
    }
}

} // namespace

void orderTabsAsLaidOut(QWidget *root)
{
    QList<QWidget *> stops;
    if (QLayout *layout = root->layout())
        collect(layout, stops);
    // n stops get n − 1 links, and fewer than two stops link nothing. The root itself is never a
    // stop.
    for (qsizetype i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);
}

} // namespace velnote
