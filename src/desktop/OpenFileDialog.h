#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace velnote
{

// Asks the user for one audio or video file. Tests put in a fake.
class OpenFileDialog
{
public:
    virtual ~OpenFileDialog() = default;
    virtual std::optional<QString> chooseAudioOrVideoFile(QWidget *parent) = 0;
    // Several files at once (batch screen); empty when cancelled.
    virtual QStringList chooseAudioOrVideoFiles(QWidget *parent) = 0;
};

// The desktop's open dialog.
class SystemOpenFileDialog : public OpenFileDialog
{
public:
    std::optional<QString> chooseAudioOrVideoFile(QWidget *parent) override;
    QStringList chooseAudioOrVideoFiles(QWidget *parent) override;
};

} // namespace velnote
