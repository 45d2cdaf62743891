#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace velnote
{

// A stretch of a recording's running line, in frames: [from, to).
struct ClockSpan {
    qint64 from;
    qint64 to;
};

// A recording's time line: real time since its start, pauses left out, in
// frames. Started and paused on the GUI thread, read by the capture threads.
class RecordingClock
{
public:
    using Source = std::function<std::chrono::nanoseconds()>;
    // From now on the line runs; `source` (the machine's monotonic clock, steadyNow, when empty) tells the time.
    void start(Source source = {});
    void setPaused(bool paused);
    // Holds the line where it is for good.
    void stop();
    bool isStarted() const;
    bool isStopped() const;
    qint64 frames(int sampleRate) const;
    // Where the moment `time` (of the clock's source) lies on the running
    // line, before the start negative.
    qint64 position(std::chrono::nanoseconds time, int sampleRate) const;
    // The running line: real time since the start up to the stop, pauses
    // included; `pauses` receives where they lie on it (one still under way
    // open to the end).
    qint64 runningFrames(int sampleRate, std::vector<ClockSpan> &pauses) const;

private:
    mutable std::mutex m_mutex;
    Source m_source;
    bool m_started = false;
    bool m_stoppedWhilePaused = false;
    std::chrono::nanoseconds m_start{0};
    std::chrono::nanoseconds m_held{0}; // paused so far
    std::optional<std::chrono::nanoseconds> m_heldSince;
    std::optional<std::chrono::nanoseconds> m_stoppedAt;
    std::vector<std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds>> m_pauses; // ended ones
};

} // namespace velnote
