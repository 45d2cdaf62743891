#pragma once

#include <QString>

#include <functional>

class QUrl;

namespace velnote
{

// Why the desktop did not open something ("no application to open it was
// found"), told once the desktop has answered.
using DesktopOpenFailed = std::function<void(const QString &why)>;

// Hands `url` to the desktop (xdg-open, else Qt's own launchers) to open in
// the user's application for it. Returns at once; `failed` hears, on the GUI
// thread, when nothing could open it or the opener said it failed. An opener
// that keeps running (it waits on the application it started) has answered.
void openWithDesktop(const QUrl &url, DesktopOpenFailed failed);

// Shows the file selected in the desktop's file manager (the freedesktop
// FileManager1 service); opens its folder with openWithDesktop instead when
// no file manager answers. Returns at once: the answer is awaited in the
// background, and `failed` hears when neither worked.
void showInFileManager(const QString &path, DesktopOpenFailed failed);

} // namespace velnote
