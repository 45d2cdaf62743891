#include "app/ContentView.h"

#include "app/DetailView.h"
#include "app/SidebarView.h"
#include "gui/viewer/TranscriptWindowHost.h"

#include <QCloseEvent>
#include <QSplitter>

namespace velnote
{

ContentView::ContentView(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Velnote"));

    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    m_sidebar = new SidebarView(split);
    m_sidebar->setMinimumWidth(260);
    m_detail = new DetailView(split);
    split->addWidget(m_sidebar);
    split->addWidget(m_detail);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({260, 940});
    setCentralWidget(split);

    m_sidebar->setSelected(m_selectedItem);
    m_detail->setSelected(m_selectedItem);
    connect(m_sidebar, &SidebarView::selectedChanged, this, &ContentView::setSelectedItem);
}

ContentView::~ContentView()
{
    // A window destroyed without a close (the application told to quit)
    // still lets its screens finish: a running take is kept.
    m_detail->disappear();
}

void ContentView::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    if (!event->isAccepted())
        return;
    // The transcript windows belong to this window's screens: left open,
    // they would keep the application running without its main window.
    for (TranscriptWindowHost *host : findChildren<TranscriptWindowHost *>())
        host->closeTranscriptWindow();
    m_detail->disappear();
}

void ContentView::setSelectedItem(std::optional<SidebarItemType> item)
{
    if (item == m_selectedItem)
        return;
    m_selectedItem = item;
    m_sidebar->setSelected(item);
    m_detail->setSelected(item);
    emit selectedItemChanged(item);
}

} // namespace velnote
