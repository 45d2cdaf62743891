#pragma once

#include "app/SidebarItemType.h"

#include <QWidget>

#include <optional>

class QListWidget;

namespace velnote
{

// The list of screens under the header "Velnote", with the version below.
class SidebarView : public QWidget {
    Q_OBJECT
public:
    explicit SidebarView(QWidget *parent = nullptr);

    std::optional<SidebarItemType> selected() const;
    void setSelected(std::optional<SidebarItemType> item);

signals:
    void selectedChanged(std::optional<velnote::SidebarItemType> item);

private:
    QListWidget *m_list = nullptr;
};

} // namespace velnote
