/*
 * Lays items out in rows that wrap when the width runs out. arrange does all the work:
 * measure-only for heightForWidth, and placing items for setGeometry, where the room left in each
 * row is first shared out by shareRoomLeft. minimumSize and sizeHint give the two extremes, one
 * item per row and everything on one row. The layout owns its items and deletes them when
 * destroyed.
 */
#include "gui/screens/FlowLayout.h"

#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace velnote
{

FlowLayout::FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget *parent)
    : QLayout(parent), m_horizontalSpacing(horizontalSpacing), m_verticalSpacing(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // takeAt returns null once the list is empty, which ends the loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

void FlowLayout::addStretch()
{
    addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
}

void FlowLayout::insertWidget(int index, QWidget *widget)
{
    addChildWidget(widget);
    // An out-of-range index is clamped: -5 puts the widget first, an index past the end appends
    // it.
    m_items.insert(std::clamp(index, 0, int(m_items.size())), new QWidgetItem(widget));
    invalidate();
}

int FlowLayout::heightForWidth(int width) const
{
    // A zero-height rectangle is enough, since arrange only needs the width to work out the rows.
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    // Narrow enough for the widest item alone on its row.
    QSize size;
    // Hidden items are skipped, and so are spacers, which count as empty.
    for (const QLayoutItem *item : m_items)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // Everything on one row.
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += hint.width();
        height = std::max(height, hint.height());
        ++shown;
    }
    // Hints 50, 30 and 70 wide with spacing 6 give 150 + 2 × 6 = 162.
    width += std::max(0, shown - 1) * m_horizontalSpacing;
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

void FlowLayout::shareRoomLeft(QList<std::pair<QLayoutItem *, QSize>> &row, int room)
{
    // Evenly among the items that expand sideways, each up to its maximum.
    while (room > 0) {
        QList<QSize *> growing;
        for (auto &[item, size] : row) {
            // A stretch expands sideways with no practical maximum, so it takes whatever room the
            // widgets leave.
            if ((item->expandingDirections() & Qt::Horizontal) && size.width() < item->maximumSize().width())
                growing.append(&size);
        }
        if (growing.isEmpty())
            return;
        // Room 10 and two growing items give a share of 5 each; if one can only take 2 more, the
        // next pass gives the remaining 3 to the other. The share is at least 1, so every pass
        // uses up some room and the loop ends.
        const int share = std::max(1, room / int(growing.size()));
        for (auto &[item, size] : row) {
            if (room <= 0 || !growing.contains(&size))
                continue;
            const int grow = std::min({share, room, item->maximumSize().width() - size.width()});
            size.setWidth(size.width() + grow);
            room -= grow;
        }
    }
}

int FlowLayout::arrange(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int available = std::max(area.width(), 0);
    int y = area.y();
    QList<std::pair<QLayoutItem *, QSize>> row;
    int rowWidth = 0;
    int rowHeight = 0;
    const auto placeRow = [&] {
        // Room is shared out only when placing; measuring uses the plain widths, and heights for
        // width were taken at those widths.
        if (apply)
            shareRoomLeft(row, available - rowWidth);
        int x = area.x();
        for (const auto &[item, size] : row) {
            if (apply) {
                const QRect cell(x, y + (rowHeight - size.height()) / 2, size.width(), size.height());
                // visualRect mirrors the cell inside the area for right-to-left layouts.
                item->setGeometry(QStyle::visualRect(
                    parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight, area, cell));
            }
            x += size.width() + m_horizontalSpacing;
        }
        // A row holding only a stretch takes no room.
        if (rowHeight > 0)
            y += rowHeight + m_verticalSpacing;
        row.clear();
        rowWidth = 0;
        rowHeight = 0;
    };
    for (QLayoutItem *item : m_items) {
        // Hidden items are skipped but spacers are kept, because they push later items to the
        // trailing edge.
        if (item->isEmpty() && !item->spacerItem())
            continue;
        QSize size = item->sizeHint().boundedTo(item->maximumSize());
        // An item wider than the whole row gets the row, down to its minimum.
        size.setWidth(std::max(std::min(size.width(), available), item->minimumSize().width()));
        if (item->hasHeightForWidth())
            size.setHeight(item->heightForWidth(size.width()));
        const int needed = row.isEmpty() ? size.width() : rowWidth + m_horizontalSpacing + size.width();
        // The first item of a row always stays in it, even when it is too wide, so every row holds
        // at least one item.
        if (!row.isEmpty() && needed > available)
            placeRow();
        rowWidth = row.isEmpty() ? size.width() : rowWidth + m_horizontalSpacing + size.width();
        rowHeight = std::max(rowHeight, size.height());
        row.append({item, size});
    }
    placeRow();
    // The spacing added after the last row is taken off: rows 20 and 24 high with spacing 4 bring
    // y to 52, and 48 is used.
    const int used = std::max(0, y - area.y() - (y > area.y() ? m_verticalSpacing : 0));
    const QMargins margins = contentsMargins();
    return used + margins.top() + margins.bottom();
}

} // namespace velnote
