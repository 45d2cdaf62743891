#pragma once

namespace velnote {

// Screens that want to know when the main window is first shown implement
// this. Every screen lives in the window from launch, so each one's appear
// handler runs once at start-up, whether or not it is the selected screen.
class ScreenLifecycle {
public:
    virtual ~ScreenLifecycle() = default;
    virtual void handleAppear() = 0;
};

} // namespace velnote
