#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace velnote::test
{

// Measures how long the GUI thread goes without getting back to its event
// loop: a 1 ms timer notes the gaps between two of its ticks, the longest and
// every one over 2 ms.
class StallMeter
{
public:
    struct Stall {
        double endMs;    // after start()
        double lengthMs; // less the timer's interval
    };

    StallMeter()
    {
        m_timer.setInterval(1);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (now - m_lastNs > 3'000'000)
                m_stalls.push_back({now / 1e6, (now - m_lastNs) / 1e6 - 1.0});
            if (now - m_lastNs > m_longestNs) {
                m_longestNs = now - m_lastNs;
                m_longestEndNs = now;
            }
            m_lastNs = now;
        });
    }
    void start()
    {
        m_longestNs = 0;
        m_stalls.clear();
        m_clock.start();
        m_lastNs = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    // The longest gap in milliseconds, less the timer's own interval.
    double longestStallMs() const { return std::max(0.0, m_longestNs / 1e6 - 1.0); }
    // When the longest stall ended, in milliseconds after start().
    double longestStallEndMs() const { return m_longestEndNs / 1e6; }
    // Every stall over 2 ms, in order.
    const std::vector<Stall> &stalls() const { return m_stalls; }
    // Milliseconds since start().
    double elapsedMs() const { return m_clock.nsecsElapsed() / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_longestNs = 0;
    qint64 m_longestEndNs = 0;
    std::vector<Stall> m_stalls;
};

} // namespace velnote::test
