/*
 * Decides where a top-level window opens on the primary screen and shows it there: placeWindow is
 * pure arithmetic, and showPlaced and windowRoom feed it the screen's free area and a frame
 * measured from another shown window, or a fixed guess before any is shown. bringToFront restores
 * and activates a window that is already open.
 */
#include "desktop/WindowPlacement.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace velnote
{

namespace
{

// The frame a desktop puts around a window, from a window it already shows.
// Before the first window is shown nobody can say: room for a tall title bar
// is kept then.
QMargins windowFrame(const QWidget *window)
{
    for (const QWidget *shown : QApplication::topLevelWidgets()) {
        // The window being placed is skipped, because its own frame is not known until it is
        // shown.
        if (shown == window || !shown->isVisible() || !shown->windowHandle())
            continue;
        const QMargins frame = shown->windowHandle()->frameMargins();
        if (!frame.isNull())
            return frame;
    }
    return QMargins(4, 40, 4, 4);
}

} // namespace

WindowPlacement placeWindow(QSize wanted, const QRect &available, const QMargins &frame)
{
    const QRect room = available.marginsRemoved(frame);
    WindowPlacement placement;
    // Example: 1200x900 wanted on a 1920x1040 free area with the fallback frame leaves room
    // 1912x996, so it fits and opens normal.
    placement.maximized = wanted.width() > room.width() || wanted.height() > room.height();
    placement.geometry = QRect(QPoint(), wanted.boundedTo(room.size()));
    placement.geometry.moveCenter(room.center());
    return placement;
}

QSize windowRoom(const QWidget *window)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().marginsRemoved(windowFrame(window)).size()
                  : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void showPlaced(QWidget *window, QSize wanted)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        window->resize(wanted);
        window->show();
        return;
    }
    const WindowPlacement placement = placeWindow(wanted, screen->availableGeometry(), windowFrame(window));
    window->setGeometry(placement.geometry);
    if (placement.maximized)
        window->showMaximized();
    else
        window->show();
}

void bringToFront(QWidget *window)
{
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace velnote
