/*
 * Keeps a recording's time line as nanosecond readings from a replaceable source, all under one
 * mutex, and turns them into frame counts only when asked. start sets the origin and clears all
 * pause state. setPaused marks where a pause begins; on resume it adds the pause to the held total
 * and to the list of ended pauses. stop freezes the line by turning the stop instant into a held
 * point.
 */
#include "media/audio/RecordingClock.h"

#include "media/audio/CaptureTiming.h"

#include <limits>

namespace velnote
{

namespace
{

qint64 toFrames(std::chrono::nanoseconds elapsed, int sampleRate)
{
    constexpr qint64 second = 1000000000LL;
    const qint64 count = elapsed.count();
    // Splits the count into whole seconds and a remainder so the product with the rate stays
    // small. For example, 1.5 s at 48000 Hz gives 1*48000 + 500000000*48000/1e9 = 72000.
    return count <= 0 ? 0 : count / second * sampleRate + count % second * sampleRate / second;
}

} // namespace

void RecordingClock::start(Source source)
{
    std::lock_guard lock(m_mutex);
    m_source = source ? std::move(source) : Source(&velnote::steadyNow);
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
    // Ignores calls before start, calls after stop, and a request for the state already in force.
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
    // A stop while running reuses the held point, so frames() stops growing from the stop instant.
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
    // A pause that is still open, or was open at stop, ends at the largest value. A held point set
    // only by stop is not reported as a pause.
    if (m_heldSince && (!m_stoppedAt || m_stoppedWhilePaused))
        pauses.push_back({toFrames(*m_heldSince - m_start, sampleRate), std::numeric_limits<qint64>::max()});
    return toFrames((m_stoppedAt ? *m_stoppedAt : m_source()) - m_start, sampleRate);
}

} // namespace velnote
