#pragma once

class QString;

namespace velnote
{

// What a screen hears of the main window's life. Every screen lives in the
// window from launch to quit: hiding it (another row chosen, an empty
// selection, the window minimised) is not a disappearance, so a hidden
// screen keeps recording, playing and transcribing.
class ScreenLifecycle {
public:
    virtual ~ScreenLifecycle() = default;
    // Once, when the main window is first shown, whether or not the screen
    // is the selected one.
    virtual void handleAppear() = 0;
    // Once, when the main window goes away (the application quits).
    virtual void handleDisappear() {}
    // Recordings of this screen's kind that an earlier run could not finish
    // have been finished and handed to the history: the text tells the user.
    // `latest`, when not empty, is the only one, which becomes the screen's
    // latest recording unless the screen has one.
    virtual void handleRecoveredRecording(const QString &message, const QString &latest)
    {
        (void)message;
        (void)latest;
    }
    // `count` recordings of this screen's kind are being finished; 0 once
    // that is over (after handleRecoveredRecording() when anything came of it).
    virtual void handleRecoveryUnderWay(int count) { (void)count; }
};

} // namespace velnote
