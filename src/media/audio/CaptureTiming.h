#pragma once

#include <QtGlobal>

#include <algorithm>
#include <atomic>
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

// The machine's monotonic clock, as CaptureTiming tells its times.
inline std::chrono::nanoseconds steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

inline qint64 steadyNowNs()
{
    return steadyNow().count();
}

// How a source hands over its audio, as a capture's thread sees it, for a
// stop to judge how long audio that sounded before it may still be on its
// way: a source that hands its audio over in blocks holds up to a block
// back. Noted on the capture thread, asked on another.
class CaptureDelivery
{
public:
    // Beyond any source's blocks: a capture that stopped answering.
    static constexpr qint64 longestWaitMs = 3000;

    // A call of the capture's handler: with samples (`samples`) whose first
    // frame reached us `lateNs` after it sounded, or without (time passes).
    void note(const CaptureTiming &timing, bool samples, qint64 lateNs)
    {
        m_holdsBackNs = timing.spread.count();
        if (samples) {
            const qint64 arrival = steadyNowNs();
            if (m_lastArrivalNs > 0)
                m_longestGapNs = std::max(m_longestGapNs.load(), arrival - m_lastArrivalNs);
            m_lastArrivalNs = arrival;
            m_longestLateNs = std::max(m_longestLateNs.load(), lateNs);
        }
        if (samples || timing.idle != m_idle.load())
            m_idle = !samples && timing.idle;
    }

    // Whether audio that sounded before a stop `waitedMs` ago, and has not
    // arrived, still may: the source is not idle (sending nothing), and less
    // time has passed than it was seen to hold audio back (its latency, the
    // longest wait for its audio, the latest a chunk came after it sounded).
    bool mayStillArrive(qint64 waitedMs) const
    {
        const qint64 holdsBack =
            std::max({m_holdsBackNs.load(), m_longestGapNs.load(), m_longestLateNs.load()}) / 1000000 + 250;
        return !m_idle.load() && waitedMs < std::min(holdsBack, longestWaitMs);
    }

private:
    std::atomic<qint64> m_holdsBackNs{0};   // how long the source holds audio back
    qint64 m_lastArrivalNs = 0;             // capture thread
    std::atomic<qint64> m_longestGapNs{0};  // the longest wait for its audio so far
    std::atomic<qint64> m_longestLateNs{0}; // the longest a chunk reached us after it sounded
    std::atomic_bool m_idle{false};         // the source sends nothing (suspended)
};

} // namespace velnote
