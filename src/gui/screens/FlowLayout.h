#pragma once

#include <QLayout>
#include <QList>

#include <utility>

namespace velnote
{

// A row of controls that wraps onto further rows when the width runs out,
// each row's items centred vertically and packed at the leading edge. The
// room left in a row goes to the items that expand sideways (a stretch
// pushes what follows it to the trailing edge). Hidden items take no room
// unless they keep their size when hidden.
class FlowLayout : public QLayout
{
public:
    explicit FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget *parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    // Puts a widget at `index` in the row.
    void insertWidget(int index, QWidget *widget);
    // A flexible space.
    void addStretch();

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    // Lays the items out in `rect` (only measures when `apply` is false)
    // and returns the height they take.
    int arrange(const QRect &rect, bool apply) const;
    static void shareRoomLeft(QList<std::pair<QLayoutItem *, QSize>> &row, int room);

    QList<QLayoutItem *> m_items;
    int m_horizontalSpacing;
    int m_verticalSpacing;
};

} // namespace velnote
