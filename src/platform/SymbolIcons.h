#pragma once

#include <QIcon>
#include <QString>

namespace velnote {

// The app names its icons by symbol ("arrow.up.doc", "mic", ...). Each maps to
// a freedesktop theme icon, with a bundled SVG for systems whose theme lacks
// it (offscreen, minimal desktops).
QIcon symbolIcon(const QString &symbol);

// The application's own icon: the installed one, else the bundled copy.
QIcon applicationIcon();

} // namespace velnote
