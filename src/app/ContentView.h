#pragma once

#include "app/SidebarItemType.h"

#include <QMainWindow>

#include <optional>

namespace velnote
{

class DetailView;
class SidebarView;

// The main window: the sidebar of screens and the detail area that holds them.
class ContentView : public QMainWindow {
    Q_OBJECT
public:
    explicit ContentView(QWidget *parent = nullptr);
    ~ContentView() override;

    std::optional<SidebarItemType> selectedItem() const { return m_selectedItem; }
    void setSelectedItem(std::optional<SidebarItemType> item);

    SidebarView *sidebar() const { return m_sidebar; }
    DetailView *detail() const { return m_detail; }

protected:
    // Closing the main window is the screens' disappearance (hiding a screen
    // is not); their transcript windows close with it.
    void closeEvent(QCloseEvent *event) override;

signals:
    void selectedItemChanged(std::optional<velnote::SidebarItemType> item);

private:
    std::optional<SidebarItemType> m_selectedItem = SidebarItemType::transcriptFromFile;
    SidebarView *m_sidebar = nullptr;
    DetailView *m_detail = nullptr;
};

} // namespace velnote
