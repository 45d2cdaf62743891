#pragma once

#include <functional>

class QObject;

namespace velnote
{

// Runs `work` on the GUI thread, after the current event has been handled.
void postToMainThread(std::function<void()> work);

// Same, but drops the call when `context` has been destroyed by then.
void postToMainThread(QObject *context, std::function<void()> work);

// True on the thread that runs the application's event loop.
bool isMainThread();

// Runs `work` on the background pool. The pool grows with the number of
// blocking jobs (conversions, recogniser runs, batches wait for minutes), so
// a long job never keeps another from starting, even on a two-core machine.
void runInBackground(std::function<void()> work);

} // namespace velnote
