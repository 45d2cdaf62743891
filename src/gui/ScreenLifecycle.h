#pragma once

class QString;

namespace velnote {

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
    // A recording of this screen's kind that an earlier run could not finish
    // has been finished and added to the history: the text tells the user.
    virtual void handleRecoveredRecording(const QString &message) { (void)message; }
};

} // namespace velnote
