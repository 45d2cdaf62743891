#pragma once

namespace velnote
{

// How the C library's allocator serves the whole process, set once at the
// start, before any thread runs; nothing else in the app tunes it.
//
// Blocks of a megabyte and more (the history index's text, a long list of
// entries) get pages of their own, which go back to the system when freed.
// Smaller ones stay on the heap, Qt's network blocks of up to 1 MB included:
// given fresh pages each time (glibc's default, for blocks it has once
// unmapped, or a thread heap trimmed back after each free), a model download
// on a busy machine faulted them in over and over, at up to twice curl's
// CPU and time. A heap gives memory back above 4 MB free at its top, not
// after each free.
void applyMemoryPolicy();

} // namespace velnote
