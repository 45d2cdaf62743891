#include "media/recording/TrackTimeline.h"

#include <algorithm>
#include <limits>

namespace velnote
{

std::optional<Error> TrackTimeline::add(Output out, const qint16 *samples, qint64 frames, qint64 at, bool continues,
                                        qint64 tolerance)
{
    if (std::optional<Error> failure = advance(out))
        return failure;
    if (!continues) {
        // Nothing was delivered between the break and where the server says
        // this chunk sounded. Audio that would land on what is written
        // already (heard before the start, or a server's estimate a little
        // early) follows it instead: delivered audio is not dropped.
        if (std::optional<Error> failure = silenceUpTo(out, at))
            return failure;
        m_offset = m_written - at;
        return put(out, samples, frames);
    }
    // The server's timing may say the stream is ahead (a frozen process
    // reads its answers late, a monitor hands out again what its output
    // rendered anew): every frame is kept all the same, and the lead is
    // made up where it costs no sound, at the next break or idle stretch.
    const qint64 behind = at + m_offset - m_written;
    if (behind > tolerance) {
        // Time the stream let pass without a word, less any lead it had.
        if (std::optional<Error> failure = silenceUpTo(out, at + m_offset))
            return failure;
    }
    return put(out, samples, frames);
}

std::optional<Error> TrackTimeline::idle(Output out, qint64 now)
{
    if (std::optional<Error> failure = advance(out))
        return failure;
    return silenceUpTo(out, now);
}

std::optional<Error> TrackTimeline::advance(Output out)
{
    const qint64 held = qint64(m_held.size() - m_heldRead) / out.channels;
    const qint64 frames = std::clamp(out.now - m_flushed, qint64(0), held);
    if (frames == 0)
        return std::nullopt;
    std::optional<Error> failure = write(out, m_held.data() + m_heldRead, frames);
    m_heldRead += size_t(frames * out.channels);
    if (m_heldRead == m_held.size()) {
        m_held.clear();
        m_heldRead = 0;
    } else if (m_heldRead * 2 > m_held.size()) {
        m_held.erase(m_held.begin(), m_held.begin() + qsizetype(m_heldRead));
        m_heldRead = 0;
    }
    return failure;
}

std::optional<Error> TrackTimeline::complete(Output out, qint64 end)
{
    out.now = std::numeric_limits<qint64>::max();
    if (std::optional<Error> failure = advance(out))
        return failure;
    return silenceUpTo(out, end);
}

std::optional<Error> TrackTimeline::put(Output out, const qint16 *samples, qint64 frames)
{
    // Up to where the line has run it goes to the file now, the rest waits.
    if (m_held.size() == m_heldRead) {
        const qint64 now = std::clamp(out.now - m_written, qint64(0), frames);
        if (std::optional<Error> failure = write(out, samples, now))
            return failure;
        m_written += now;
        frames -= now;
        if (samples)
            samples += now * out.channels;
    }
    if (frames <= 0)
        return std::nullopt;
    if (samples)
        m_held.insert(m_held.end(), samples, samples + frames * out.channels);
    else
        m_held.resize(m_held.size() + size_t(frames * out.channels), 0);
    m_written += frames;
    return std::nullopt;
}

std::optional<Error> TrackTimeline::write(Output out, const qint16 *samples, qint64 frames)
{
    static const std::vector<qint16> zeros(4096 * 2, 0);
    const qint64 zeroFrames = qint64(zeros.size()) / out.channels;
    // Whether the line at the end of what is written lies inside one of
    // `spans`; `run` is cut at the next edge of them.
    const auto inside = [this](std::span<const ClockSpan> spans, qint64 &run) {
        for (const ClockSpan &span : spans) {
            if (span.to <= m_flushed)
                continue;
            if (span.from <= m_flushed) {
                run = std::min(run, span.to - m_flushed);
                return true;
            }
            run = std::min(run, span.from - m_flushed);
            return false;
        }
        return false;
    };
    while (frames > 0) {
        qint64 run = frames;
        const bool leftOut = inside(out.leftOut, run);
        const bool silent = !samples || inside(out.silenced, run);
        if (silent)
            run = std::min(run, zeroFrames);
        if (!leftOut) {
            if (std::optional<Error> failure = out.writer.write(silent ? zeros.data() : samples, run))
                return failure;
        }
        m_flushed += run;
        frames -= run;
        if (samples)
            samples += run * out.channels;
    }
    return std::nullopt;
}

} // namespace velnote
