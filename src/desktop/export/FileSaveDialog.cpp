/*
 * Runs a save dialog that suggests a name, filters by the given extensions and starts in the
 * folder of the last accepted save, or in home before one.
 */
#include "desktop/export/FileSaveDialog.h"

#include <QDir>
#include <QFileDialog>

namespace velnote
{

std::optional<QString> FileSaveDialog::chooseSavePath(const QString &suggestedName, const QStringList &acceptedTypes)
{
    const QString folder = m_lastFolder.isEmpty() ? QDir::homePath() : m_lastFolder;
    QFileDialog dialog(m_parent, QString(), QDir(folder).filePath(suggestedName));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QStringList patterns;
    for (const QString &type : acceptedTypes)
        patterns += QStringLiteral("*.") + type;
    // With no accepted types there is no filter and no default suffix, so the name stays as typed.
    if (!acceptedTypes.isEmpty()) {
        dialog.setNameFilter(QStringLiteral("%1 (%2)").arg(acceptedTypes.first().toUpper(), patterns.join(' ')));
        dialog.setDefaultSuffix(acceptedTypes.first());
    }
    dialog.selectFile(suggestedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QString chosen = dialog.selectedFiles().first();
    // Only an accepted choice moves the remembered folder.
    m_lastFolder = QFileInfo(chosen).absolutePath();
    return chosen;
}

} // namespace velnote
