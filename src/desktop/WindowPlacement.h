#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace velnote
{

// Where a top-level window opens: its content's rectangle and whether it
// opens maximised.
struct WindowPlacement {
    QRect geometry;
    bool maximized = false;

    friend bool operator==(const WindowPlacement &, const WindowPlacement &) = default;
};

// A window of `wanted` size (its content) on a screen whose free area (the
// screen less its panels) is `available`, with a frame of `frame` around the
// content (title bar and borders). It opens at `wanted`, centred on the
// free area, when it fits there with its frame; otherwise it opens
// maximised, and its normal size is as much of `wanted` as fits, so neither
// its title bar nor any edge is ever off the screen.
WindowPlacement placeWindow(QSize wanted, const QRect &available, const QMargins &frame);

// The most of the primary screen's free area that `window`'s content can
// take, its frame (as showPlaced reckons it) left out.
QSize windowRoom(const QWidget *window);

// Sizes and places `window` by placeWindow on the primary screen, and shows
// it. The frame is that of a window already shown (the desktop's frames are
// alike), or a title bar's usual room before any window was shown.
void showPlaced(QWidget *window, QSize wanted);

// Brings a shown `window` to the front, as asked again (a second start, a
// second "Open Full View"). A minimised window comes back as it was before:
// maximised stays maximised, and a window that was not minimised keeps its
// state and size.
void bringToFront(QWidget *window);

} // namespace velnote
