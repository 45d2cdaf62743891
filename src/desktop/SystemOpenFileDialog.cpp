/*
 * Both public methods share one helper. It builds a name filter from the glob patterns of every
 * audio/ and video/ type in the system MIME database. It then runs a modal QFileDialog in
 * single-file or multi-file mode and returns the selection, or an empty list when the dialog is
 * not accepted.
 */
#include "desktop/SystemOpenFileDialog.h"

#include <QFileDialog>
#include <QMimeDatabase>

namespace velnote
{

namespace
{

QStringList chooseAudioOrVideo(QWidget *parent, QFileDialog::FileMode mode)
{
    QStringList patterns;
    for (const QMimeType &type : QMimeDatabase().allMimeTypes()) {
        if (type.name().startsWith(QLatin1String("audio/")) || type.name().startsWith(QLatin1String("video/")))
            patterns += type.globPatterns();
    }
    // Several MIME types can list the same pattern, so each is kept once in the filter.
    patterns.removeDuplicates();
    QFileDialog dialog(parent);
    dialog.setFileMode(mode);
    dialog.setNameFilter(QStringLiteral("Audio and video (%1)").arg(patterns.join(QLatin1Char(' '))));
    // A cancelled dialog returns an empty list, which the single-file method turns into nullopt.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

} // namespace

std::optional<QString> SystemOpenFileDialog::chooseAudioOrVideoFile(QWidget *parent)
{
    const QStringList files = chooseAudioOrVideo(parent, QFileDialog::ExistingFile);
    if (files.isEmpty())
        return std::nullopt;
    // In ExistingFile mode there is a single selection.
    return files.first();
}

QStringList SystemOpenFileDialog::chooseAudioOrVideoFiles(QWidget *parent)
{
    return chooseAudioOrVideo(parent, QFileDialog::ExistingFiles);
}

} // namespace velnote
