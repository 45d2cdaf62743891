#pragma once

#include "media/recording/MeetingPlatform.h"

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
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
    // The monotonic clock of the machine.
    static std::chrono::nanoseconds steadyNow();

    // From now on the line runs; `source` (steadyNow when empty) tells the time.
    void start(Source source = {});
    void setPaused(bool paused);
    // Holds the line where it is for good.
    void stop();
    bool isStarted() const;
    qint64 frames(int sampleRate) const;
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

// Places one capture's audio on the recording's time line, so that a track
// keeps real time whatever the server delivers: time it did not deliver
// (an idle output sends nothing, a moved stream pauses) becomes silence at
// its place, and audio that would run ahead of the time line (a source that
// hands out a burst when it is opened) is dropped.
//
// A chunk is placed right after the audio before it unless it arrives later
// than that place by more than a few milliseconds. Such a chunk is held for
// a moment before it is judged: if a chunk after it comes in time, the delay
// was on this side (a busy thread or disk) and nothing is inserted; if all
// come late, the server sent nothing meanwhile and the gap is silence.
//
// Times are in frames of the recording's running line, pauses included: a
// pause is cut where the audio is placed, not when it arrives, so what
// sounded during a pause but reached the capture after it is left out as
// well, and what sounded just before it is kept. One thread at a time.
class TrackTimeline
{
public:
    struct Output {
        SampleWriter &writer;
        int channels;
        // Stretches of the line not written to the file, in order.
        std::span<const ClockSpan> leftOut = {};
    };

    explicit TrackTimeline(int sampleRate = 44100);

    // The file plays `frames` before the first one written: the track's
    // time line starts that much later.
    void setLeadingFrames(qint64 frames) { m_written = frames; }

    // A chunk that arrived when the clock read `now`.
    std::optional<Error> add(Output out, const qint16 *samples, qint64 frames, qint64 now);
    // Time passes without audio: what has been held long enough is judged,
    // and an idle stretch is filled with silence up to shortly before `now`.
    std::optional<Error> tick(Output out, qint64 now);
    // The recording ended at `end`: everything held is written and the rest
    // up to `end` is silence.
    std::optional<Error> complete(Output out, qint64 end);

    // Where what is written ends on the time line, silence included.
    qint64 written() const { return m_written; }

private:
    struct Held {
        qint64 frames;
        qint64 arrival;
    };

    std::optional<Error> settle(Output out, qint64 now, bool everything);
    // Places `frames` (silence when `samples` is null) at the end of the line.
    std::optional<Error> put(Output out, const qint16 *samples, qint64 frames);
    std::optional<Error> writeSilence(Output out, qint64 frames) { return put(out, nullptr, frames); }
    std::optional<Error> writeHeld(Output out, qint64 frames);

    const qint64 m_hold;      // how long a late chunk waits to be judged
    const qint64 m_tolerance; // lateness (or earliness) taken as jitter
    const qint64 m_stall;     // a tick this late means the thread was held up
    qint64 m_written = 0;
    qint64 m_lastEvent = 0;
    std::deque<Held> m_held;
    qint64 m_heldFrames = 0;
    std::vector<qint16> m_heldSamples;
};

} // namespace velnote
