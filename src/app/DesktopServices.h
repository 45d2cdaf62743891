#pragma once

#include "gui/recording/MeetingRecorderView.h"
#include "gui/recording/RecordAudioView.h"
#include "gui/screens/BatchProcessingView.h"
#include "gui/screens/HistoryView.h"
#include "gui/screens/TranscriptFromFileView.h"
#include "media/recording/RecordingRecovery.h"

#include <QPointer>

class QWidget;

namespace velnote
{

class ModelsSettingsViewModel;

// The one place that chooses the implementations the screens work with:
// whisper-cli as the recogniser with FFmpeg converting, PulseAudio's player
// and captures, Qt's file dialogs, the history and the models in the user's
// data folder, the system clock. Each screen gets them through its Services
// and chooses none itself; a test starts from these and replaces what it
// fakes. Another platform replaces them here.
class DesktopServices
{
public:
    // The dialogs open over `window`'s window (none: over no window).
    explicit DesktopServices(QWidget *window = nullptr);

    TranscriptFromFileView::Services fileScreen() const;
    BatchProcessingView::Services batchScreen() const;
    RecordAudioView::Services microphoneScreen() const;
    MeetingRecorderView::Services meetingScreen() const;
    HistoryView::Services historyScreen() const;
    // The models screen's view model, whose folder button opens the file manager.
    ModelsSettingsViewModel &models() const;
    // Finishes what a killed or logged-out run recorded, into the history.
    RecordingRecovery::Services recovery() const;

private:
    QPointer<QWidget> m_window;
};

} // namespace velnote
