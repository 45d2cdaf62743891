#include "media/recording/TrackTimeline.h"

#include <algorithm>
#include <limits>

namespace velnote
{

namespace
{

qint64 toFrames(std::chrono::nanoseconds elapsed, int sampleRate)
{
    constexpr qint64 second = 1000000000LL;
    const qint64 count = elapsed.count();
    return count <= 0 ? 0 : count / second * sampleRate + count % second * sampleRate / second;
}

} // namespace

std::chrono::nanoseconds RecordingClock::steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

void RecordingClock::start(Source source)
{
    std::lock_guard lock(m_mutex);
    m_source = source ? std::move(source) : Source(&RecordingClock::steadyNow);
    m_start = m_source();
    m_started = true;
    m_held = std::chrono::nanoseconds(0);
    m_heldSince.reset();
    m_stoppedAt.reset();
    m_stoppedWhilePaused = false;
    m_pauses.clear();
}

void RecordingClock::setPaused(bool paused)
{
    std::lock_guard lock(m_mutex);
    if (!m_started || m_stoppedAt || paused == m_heldSince.has_value())
        return;
    if (paused) {
        m_heldSince = m_source();
    } else {
        const std::chrono::nanoseconds now = m_source();
        m_held += now - *m_heldSince;
        m_pauses.emplace_back(*m_heldSince, now);
        m_heldSince.reset();
    }
}

void RecordingClock::stop()
{
    std::lock_guard lock(m_mutex);
    if (!m_started || m_stoppedAt)
        return;
    m_stoppedAt = m_source();
    m_stoppedWhilePaused = m_heldSince.has_value();
    if (!m_heldSince)
        m_heldSince = m_stoppedAt;
}

bool RecordingClock::isStarted() const
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

bool RecordingClock::isStopped() const
{
    std::lock_guard lock(m_mutex);
    return m_stoppedAt.has_value();
}

qint64 RecordingClock::frames(int sampleRate) const
{
    std::lock_guard lock(m_mutex);
    if (!m_started)
        return 0;
    return toFrames((m_heldSince ? *m_heldSince : m_source()) - m_start - m_held, sampleRate);
}

qint64 RecordingClock::position(std::chrono::nanoseconds time, int sampleRate) const
{
    std::lock_guard lock(m_mutex);
    if (!m_started)
        return 0;
    const std::chrono::nanoseconds since = time - m_start;
    return since.count() < 0 ? -toFrames(-since, sampleRate) : toFrames(since, sampleRate);
}

qint64 RecordingClock::runningFrames(int sampleRate, std::vector<ClockSpan> &pauses) const
{
    std::lock_guard lock(m_mutex);
    pauses.clear();
    if (!m_started)
        return 0;
    for (const auto &[from, to] : m_pauses)
        pauses.push_back({toFrames(from - m_start, sampleRate), toFrames(to - m_start, sampleRate)});
    if (m_heldSince && (!m_stoppedAt || m_stoppedWhilePaused))
        pauses.push_back({toFrames(*m_heldSince - m_start, sampleRate), std::numeric_limits<qint64>::max()});
    return toFrames((m_stoppedAt ? *m_stoppedAt : m_source()) - m_start, sampleRate);
}

std::optional<Error> TrackTimeline::add(Output out, const qint16 *samples, qint64 frames, qint64 at, bool continues,
                                        qint64 tolerance)
{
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
    const qint64 excess = m_written - (at + m_offset);
    if (excess > tolerance || (m_trimming && excess > 0)) {
        // Time the stream had delivered already, handed out again: all of
        // it goes, also in the chunks after this one.
        const qint64 dropped = std::min(excess, frames);
        samples += dropped * out.channels;
        frames -= dropped;
        m_trimming = frames == 0;
        return put(out, samples, frames);
    }
    m_trimming = false;
    if (-excess > tolerance) {
        // Time the stream let pass without a word.
        if (std::optional<Error> failure = silenceUpTo(out, at + m_offset))
            return failure;
    }
    return put(out, samples, frames);
}

std::optional<Error> TrackTimeline::idle(Output out, qint64 now)
{
    return silenceUpTo(out, now);
}

std::optional<Error> TrackTimeline::complete(Output out, qint64 end)
{
    return silenceUpTo(out, end);
}

std::optional<Error> TrackTimeline::put(Output out, const qint16 *samples, qint64 frames)
{
    static const std::vector<qint16> zeros(4096 * 2, 0);
    const qint64 piece = samples ? frames : qint64(zeros.size()) / out.channels;
    while (frames > 0) {
        // The run up to the next edge of a stretch left out, or through it.
        qint64 run = std::min(frames, piece);
        bool kept = true;
        for (const ClockSpan &span : out.leftOut) {
            if (span.to <= m_written)
                continue;
            if (span.from <= m_written) {
                kept = false;
                run = std::min(run, span.to - m_written);
            } else {
                run = std::min(run, span.from - m_written);
            }
            break;
        }
        if (kept) {
            if (std::optional<Error> failure = out.writer.write(samples ? samples : zeros.data(), run))
                return failure;
        }
        m_written += run;
        frames -= run;
        if (samples)
            samples += run * out.channels;
    }
    return std::nullopt;
}

} // namespace velnote
