/*
 * Shows the header, one list row per sidebarItems() entry and the version footer, and reports
 * selection changes as an optional SidebarItemType. Each row keeps its type as an int in
 * Qt::UserRole, which selected() reads back; setSelected instead uses the type's value as the row
 * index, so the rows must stay in enum order.
 */
#include "app/SidebarView.h"

#include "app/VersionInfo.h"
#include "desktop/SymbolIcons.h"
#include "desktop/TextStyles.h"

#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace velnote
{

SidebarView::SidebarView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sidebar"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(4);

    auto *header = new QLabel(QStringLiteral("Velnote"), this);
    header->setObjectName(QStringLiteral("sidebarHeader"));
    header->setFont(TextStyles::subheadline());
    TextStyles::setSecondary(header);
    header->setContentsMargins(12, 0, 12, 0);
    layout->addWidget(header);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("sidebarList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setIconSize(QSize(20, 20));
    m_list->setSpacing(2);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const SidebarItemInfo &info : sidebarItems()) {
        auto *row = new QListWidgetItem(symbolIcon(info.icon), info.label, m_list);
        row->setData(Qt::UserRole, static_cast<int>(info.type));
    }
    layout->addWidget(m_list, 1);

    auto *footer = new QLabel(versionString(), this);
    footer->setObjectName(QStringLiteral("versionFooter"));
    footer->setFont(TextStyles::caption2());
    TextStyles::setSecondary(footer);
    footer->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    footer->setContentsMargins(12, 4, 12, 4);
    layout->addWidget(footer);

    // Blocked while setSelected changes the list, so only a user's change is reported and
    // ContentView's setter does not loop back here.
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { emit selectedChanged(selected()); });
}

std::optional<SidebarItemType> SidebarView::selected() const
{
    const QList<QListWidgetItem *> rows = m_list->selectedItems();
    // No row selected reads as nullopt.
    if (rows.isEmpty())
        return std::nullopt;
    return static_cast<SidebarItemType>(rows.first()->data(Qt::UserRole).toInt());
}

void SidebarView::setSelected(std::optional<SidebarItemType> item)
{
    // Already showing it: nothing to change or clear.
    if (selected() == item)
        return;
    const QSignalBlocker block(m_list);
    m_list->clearSelection();
    if (item)
        m_list->item(static_cast<int>(*item))->setSelected(true);
    if (item)
        m_list->setCurrentRow(static_cast<int>(*item));
}

} // namespace velnote
