#pragma once

#include <QString>

namespace velnote
{

// The converted WAVs that preparations write into the private temporary
// folder are removed when their run ends or the app quits; a crash leaves
// them behind (a two-hour video's is some 230 MB). These find them by their
// own name pattern only, so recordings (microphone takes, meeting files) and
// anything else in the folder are never touched.

// "<UUID>.wav" (file and batch screens) or "meeting-transcribe-<UUID>.wav"
// (meeting screen), the UUID in upper case.
bool isConvertedWavName(const QString &name);

// Removes the converted WAVs directly inside `folder`: regular files of this
// user only, links and folders stay. Returns how many went. Call it once at
// start, while no other instance runs, off the GUI thread.
int removeLeftoverConvertedWavs(const QString &folder);

} // namespace velnote
