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

qint64 RecordingClock::frames(int sampleRate) const
{
    std::lock_guard lock(m_mutex);
    if (!m_started)
        return 0;
    return toFrames((m_heldSince ? *m_heldSince : m_source()) - m_start - m_held, sampleRate);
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

TrackTimeline::TrackTimeline(int sampleRate)
    : m_hold(sampleRate * 3 / 10), m_tolerance(sampleRate / 50), m_stall(sampleRate * 3 / 10)
{
}

std::optional<Error> TrackTimeline::add(Output out, const qint16 *samples, qint64 frames, qint64 now)
{
    m_lastEvent = now;
    // Audio cannot have been captured after it arrived: what runs ahead of
    // the clock is older than the recording and goes.
    const qint64 early = m_written + m_heldFrames + frames - now;
    if (early > m_tolerance) {
        const qint64 dropped = std::min(frames, early);
        samples += dropped * out.channels;
        frames -= dropped;
    }
    if (frames > 0) {
        if (m_held.empty() && now - (m_written + frames) <= m_tolerance)
            return put(out, samples, frames);
        m_held.push_back({frames, now});
        m_heldFrames += frames;
        m_heldSamples.insert(m_heldSamples.end(), samples, samples + frames * out.channels);
    }
    return settle(out, now, false);
}

std::optional<Error> TrackTimeline::tick(Output out, qint64 now)
{
    const bool stalled = now - m_lastEvent > m_stall;
    m_lastEvent = now;
    // Whatever a held-up thread missed is still on its way; silence now
    // would stand where that audio belongs.
    if (stalled)
        return std::nullopt;
    if (std::optional<Error> failure = settle(out, now, false))
        return failure;
    if (m_held.empty() && m_written < now - m_hold)
        return writeSilence(out, now - m_hold - m_written);
    return std::nullopt;
}

std::optional<Error> TrackTimeline::complete(Output out, qint64 end)
{
    if (std::optional<Error> failure = settle(out, end, true))
        return failure;
    return m_written < end ? writeSilence(out, end - m_written) : std::nullopt;
}

std::optional<Error> TrackTimeline::settle(Output out, qint64 now, bool everything)
{
    while (!m_held.empty() && (everything || m_held.front().arrival <= now - m_hold)) {
        // The gap is what the least late of the held chunks says.
        qint64 end = m_written;
        qint64 gap = std::numeric_limits<qint64>::max();
        for (const Held &held : m_held) {
            end += held.frames;
            gap = std::min(gap, held.arrival - end);
        }
        if (gap > m_tolerance) {
            if (std::optional<Error> failure = writeSilence(out, gap))
                return failure;
        }
        // The first chunk, and those that follow it in time; a chunk late
        // again starts a gap of its own.
        qint64 frames = 0;
        qint64 count = 0;
        end = m_written;
        for (const Held &held : m_held) {
            end += held.frames;
            if (count > 0 && held.arrival - end > m_tolerance)
                break;
            frames += held.frames;
            ++count;
        }
        m_held.erase(m_held.begin(), m_held.begin() + count);
        if (std::optional<Error> failure = writeHeld(out, frames))
            return failure;
    }
    return std::nullopt;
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

std::optional<Error> TrackTimeline::writeHeld(Output out, qint64 frames)
{
    const qint64 samples = frames * out.channels;
    std::optional<Error> failure = put(out, m_heldSamples.data(), frames);
    m_heldSamples.erase(m_heldSamples.begin(), m_heldSamples.begin() + samples);
    m_heldFrames -= frames;
    return failure;
}

} // namespace velnote
