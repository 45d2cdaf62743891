#pragma once

namespace velnote
{

// Starts the toolkit, makes sure only one Velnote runs for this user, opens
// the main window and runs the event loop. Returns the process exit code.
int runApplication(int argc, char **argv);

// True when a display (or Qt's offscreen platform) is available.
bool displayAvailable();

} // namespace velnote
