#pragma once

#include "media/audio/RecordingClock.h"
#include "media/recording/MeetingPlatform.h"

#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace velnote
{

// Places one capture's audio on the recording's time line. Every frame a
// source delivers is kept, right after the one before it in the stream,
// however the source chunks its audio, however late it is read and whatever
// the server's timing says of it. Where the stream breaks off (its start, a
// move to another source, a suspension, audio the server dropped) the
// server's timing places the next chunk, and the time between, when nothing
// was delivered, is silence; so is the time a suspended source (an idle
// output) sends nothing. When the server's timing says a running stream fell
// behind the time that passed, by more than its source's own latency
// allows, the shortfall is silence. When it says the stream ran ahead, the
// lead stays until a break or an idle stretch takes it up, where no sound
// is lost.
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
        // Stretches written as silence whatever was delivered, in order.
        std::span<const ClockSpan> silenced = {};
        // How far the recording's line has run. Audio placed beyond (a
        // source that hands over its audio ahead of time) waits to be
        // written until the line reaches it, so a stretch left out or
        // silenced meanwhile applies to it as well.
        qint64 now = std::numeric_limits<qint64>::max();
    };

    // The file plays `frames` before the first one written: the track's
    // time line starts that much later.
    void setLeadingFrames(qint64 frames) { m_written = m_flushed = frames; }

    // A chunk whose first frame sounded at `at`, give or take `tolerance`;
    // `continues`: it follows the chunk before it in the stream with nothing
    // between.
    std::optional<Error> add(Output out, const qint16 *samples, qint64 frames, qint64 at, bool continues,
                             qint64 tolerance = std::numeric_limits<qint64>::max());
    // The source sends nothing (suspended) up to `now`: silence.
    std::optional<Error> idle(Output out, qint64 now);
    // The line has run up to `out.now`: audio waiting for it is written.
    std::optional<Error> advance(Output out);
    // The recording ended at `end`: the rest up to there is silence.
    std::optional<Error> complete(Output out, qint64 end);

    // Where what is placed ends on the time line, silence included.
    qint64 written() const { return m_written; }

private:
    // Places `frames` (silence when `samples` is null) at the end of the line.
    std::optional<Error> put(Output out, const qint16 *samples, qint64 frames);
    // Writes `frames` placed from `m_flushed` on to the file.
    std::optional<Error> write(Output out, const qint16 *samples, qint64 frames);
    std::optional<Error> silenceUpTo(Output out, qint64 at)
    {
        return at > m_written ? put(out, nullptr, at - m_written) : std::nullopt;
    }

    qint64 m_written = 0;
    qint64 m_flushed = 0;         // where what the file holds ends on the line
    // Placed from m_flushed to m_written, waiting for the line: from
    // m_heldRead on. What was written is dropped only once it is most of the
    // buffer, so a source that runs ahead of the line for the whole
    // recording does not have what it holds moved at every chunk.
    std::vector<qint16> m_held;
    size_t m_heldRead = 0;
    // How much later than the server's timing says the stream's audio is
    // placed, as set at its last break.
    qint64 m_offset = 0;
};

} // namespace velnote
