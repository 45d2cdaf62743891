#pragma once

#include "desktop/OpenFileDialog.h"

namespace velnote
{

// The desktop's open dialog.
class SystemOpenFileDialog : public OpenFileDialog
{
public:
    std::optional<QString> chooseAudioOrVideoFile(QWidget *parent) override;
    QStringList chooseAudioOrVideoFiles(QWidget *parent) override;
};

} // namespace velnote
