#pragma once

#include "desktop/export/SaveDialog.h"

#include <QPointer>
#include <QWidget>

namespace velnote
{

// A QFileDialog that filters by the format's extensions, adds the default
// one to a bare name and may create folders. It opens in the folder the user
// chose last (home at first).
class FileSaveDialog : public SaveDialog
{
public:
    explicit FileSaveDialog(QWidget *parent = nullptr) : m_parent(parent) {}

    std::optional<QString> chooseSavePath(const QString &suggestedName, const QStringList &acceptedTypes) override;

private:
    QPointer<QWidget> m_parent;
    QString m_lastFolder;
};

} // namespace velnote
