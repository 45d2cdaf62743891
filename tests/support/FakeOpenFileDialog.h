#pragma once

#include "desktop/OpenFileDialog.h"

namespace velnote::test
{

// Answers the open dialog with a set file, or as cancelled.
class FakeOpenFileDialog : public OpenFileDialog
{
public:
    std::optional<QString> answer;
    int shown = 0;
    std::optional<QString> chooseAudioOrVideoFile(QWidget *) override
    {
        ++shown;
        return answer;
    }
    QStringList answers; // for a pick of several files
    QStringList chooseAudioOrVideoFiles(QWidget *) override
    {
        ++shown;
        return answers;
    }
};

} // namespace velnote::test
