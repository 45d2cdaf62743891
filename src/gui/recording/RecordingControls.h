#pragma once

#include <QString>
#include <QStringList>

class QPushButton;

namespace velnote
{

// The Record/Stop button of both recording screens: prominent in the
// accent colour with `recordTitle`, or red "Stop Recording" while recording.
void showRecordButton(QPushButton *button, bool isRecording, const QString &recordTitle);

// Keeps a button as wide as the widest of the titles it takes, so the
// controls beside it stay where they are when its title changes.
void reserveWidthForTitles(QPushButton *button, const QStringList &titles);

} // namespace velnote
