#include "gui/recording/RecordingControls.h"

#include "desktop/SymbolIcons.h"
#include "desktop/TextStyles.h"

#include <QPushButton>

#include <algorithm>

namespace velnote
{

void showRecordButton(QPushButton *button, bool isRecording, const QString &recordTitle)
{
    button->setText(isRecording ? QStringLiteral("Stop Recording") : recordTitle);
    setSymbolIcon(button, isRecording ? QStringLiteral("stop.circle.fill") : QStringLiteral("record.circle.fill"));
    TextStyles::setProminent(button, isRecording ? TextStyles::red() : TextStyles::accent());
}

void reserveWidthForTitles(QPushButton *button, const QStringList &titles)
{
    const QString shown = button->text();
    int widest = 0;
    for (const QString &title : titles) {
        button->setText(title);
        widest = std::max(widest, button->sizeHint().width());
    }
    button->setText(shown);
    button->setMinimumWidth(widest);
}

} // namespace velnote
