#pragma once

#include "app/SidebarItemType.h"

#include <QHash>
#include <QStackedWidget>

#include <optional>

namespace velnote
{

class ScreenLifecycle;

// Holds every screen from launch to exit and shows only the selected one, so
// switching never stops a run, a recording, a playback or a download. Each
// screen scrolls inside the area when the window is smaller than its content,
// so no screen's content sets the window's size.
class DetailView : public QStackedWidget {
    Q_OBJECT
public:
    explicit DetailView(QWidget *parent = nullptr);

    void setSelected(std::optional<SidebarItemType> item);
    std::optional<SidebarItemType> selected() const { return m_selected; }

    QWidget *screen(SidebarItemType type) const { return m_screens.value(type); }
    // The selected screen, or the "Select a section" text.
    QWidget *currentScreen() const;

    // The window is going away: every screen runs its disappear steps, once.
    void disappear();
    // Passes the text of the recovered recordings to the screen of `type`,
    // with the one that becomes its latest (ScreenLifecycle).
    void tellRecovered(SidebarItemType type, const QString &message, const QString &latest);
    void tellRecoveryUnderWay(SidebarItemType type, int count);

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Runs one lifecycle handler of every screen, in sidebar order.
    void tellScreens(void (ScreenLifecycle::*handler)());

    std::optional<SidebarItemType> m_selected;
    QHash<SidebarItemType, QWidget *> m_screens;
    QHash<SidebarItemType, QWidget *> m_pages; // the scroll area of each screen
    QWidget *m_nothingSelected = nullptr;
    bool m_appeared = false;
    bool m_disappeared = false;
};

} // namespace velnote
