#pragma once

#include <QIcon>
#include <QString>

class QAbstractButton;

namespace velnote
{

// The app names its icons by symbol ("arrow.up.doc", "mic", ...). Each maps to
// a freedesktop theme icon, with a bundled SVG for systems whose theme lacks
// it (offscreen, minimal desktops).
QIcon symbolIcon(const QString &symbol);

// Gives a button the icon of `symbol`, unless it shows that one already.
// For screens that refresh on a timer: every new icon is drawn afresh, and
// its pixmaps pile up in Qt's pixmap cache until its limit (10 MB).
void setSymbolIcon(QAbstractButton *button, const QString &symbol);

// The application's own icon: the installed one, else the bundled copy.
QIcon applicationIcon();

} // namespace velnote
