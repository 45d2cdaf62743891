#pragma once

#include <QStyledItemDelegate>

namespace velnote
{

// Paints one history row from HistoryListModel's roles, so a list of
// thousands of entries needs no widget per row: the display name (cut in the
// middle) and the date, the preview in at most two lines, and the model and
// language chips.
class HistoryRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace velnote
