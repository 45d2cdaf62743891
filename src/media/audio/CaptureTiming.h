#pragma once

#include <chrono>

namespace velnote
{

// When the audio of a captured chunk sounded, as the sound server's own
// timing tells (its latency and sample counts), not when it reached us.
struct CaptureTiming {
    // The machine's monotonic clock (std::chrono::steady_clock) when the
    // chunk's first frame sounded: captured, or for an output's monitor,
    // heard. For a call without samples: now.
    std::chrono::nanoseconds sounded{0};
    // The chunk follows the one before it in the stream with nothing
    // between; false for the first one and after the stream was moved,
    // suspended or lost audio on the way.
    bool continues = false;
    // Without samples only: the source is suspended (an idle output) and
    // sends nothing, so the time up to `sounded` is silence.
    bool idle = false;
    // How far `sounded` may stray from chunk to chunk: the most the source
    // was seen to hold back (a source that hands over its audio in blocks
    // tells of a latency as long as a block).
    std::chrono::nanoseconds spread{0};
};

} // namespace velnote
