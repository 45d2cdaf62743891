#include "platform/OpenFileDialog.h"

#include <QFileDialog>
#include <QMimeDatabase>

namespace velnote
{

std::optional<QString> SystemOpenFileDialog::chooseAudioOrVideoFile(QWidget *parent)
{
    QStringList patterns;
    for (const QMimeType &type : QMimeDatabase().allMimeTypes()) {
        if (type.name().startsWith(QLatin1String("audio/")) || type.name().startsWith(QLatin1String("video/")))
            patterns += type.globPatterns();
    }
    // Many MIME types share patterns, so duplicates are dropped.
    patterns.removeDuplicates();
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("Audio and video (%1)").arg(patterns.join(QLatin1Char(' '))));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

} // namespace velnote
