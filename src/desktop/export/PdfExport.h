#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace velnote
{

// The text as a PDF on US Letter pages, taken as plain text (never as
// markup), wrapped and continued on as many pages as it needs. Nothing when
// the text is empty (a text of blanks is built). Needs a GUI application for
// fonts; main thread.
std::optional<QByteArray> makePDF(const QString &text);

} // namespace velnote
