#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace velnote
{

// Asks the user for one audio or video file. Tests put in a fake;
// SystemOpenFileDialog is the desktop's.
class OpenFileDialog
{
public:
    virtual ~OpenFileDialog() = default;
    virtual std::optional<QString> chooseAudioOrVideoFile(QWidget *parent) = 0;
    // Several files at once (batch screen); empty when cancelled.
    virtual QStringList chooseAudioOrVideoFiles(QWidget *parent) = 0;
};

} // namespace velnote
