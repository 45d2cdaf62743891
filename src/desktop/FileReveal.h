#pragma once

#include <QString>

namespace velnote {

// Shows the file selected in the desktop's file manager (the freedesktop
// FileManager1 service); opens its folder instead when no file manager
// answers. Returns at once: the answer is awaited in the background.
void showInFileManager(const QString &path);

} // namespace velnote
