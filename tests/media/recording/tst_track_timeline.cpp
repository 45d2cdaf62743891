#include "media/recording/TrackTimeline.h"
#include "support/TestEnvironment.h"

#include <QTest>

#include <algorithm>
#include <vector>

using namespace velnote;

namespace
{

// 8 kHz keeps every frame number of a few seconds inside one sample, so
// each frame can carry the moment it was captured (frame number + 1; 0 is
// silence) and the track shows where each landed.
constexpr int rate = 8000;
constexpr qint64 ms = rate / 1000;

struct TapeWriter : SampleWriter {
    std::vector<qint16> tape;
    std::optional<Error> write(const qint16 *samples, qint64 frames) override
    {
        tape.insert(tape.end(), samples, samples + frames);
        return std::nullopt;
    }
    std::optional<Error> finish() override { return std::nullopt; }
    qint64 framesWritten() const override { return qint64(tape.size()); }
};

// What a server sends: `frames` captured from `from` on (negative: before
// the recording began), reaching the recording at `arrival`.
struct Chunk {
    qint64 from;
    qint64 frames;
    qint64 arrival;
};

// A source that keeps time, in 20 ms chunks arriving 5 ms after their end.
void steady(std::vector<Chunk> &chunks, qint64 from, qint64 to)
{
    for (qint64 at = from; at < to; at += 20 * ms)
        chunks.push_back({at, 20 * ms, at + 25 * ms});
}

// The track made of `chunks` up to `end`, with ticks every 100 ms except
// while the thread is `heldUp`, and the `pauses` left out.
bool record(const std::vector<Chunk> &chunks, qint64 end, std::vector<qint16> &tape,
            const std::vector<ClockSpan> &pauses = {}, ClockSpan heldUp = {0, 0})
{
    TapeWriter writer;
    TrackTimeline timeline(rate);
    const TrackTimeline::Output out{writer, 1, pauses};
    qint64 nextTick = 100 * ms;
    for (const Chunk &chunk : chunks) {
        const qint64 arrival = std::min(chunk.arrival, end); // the clock stops with the recording
        for (; nextTick <= arrival; nextTick += 100 * ms) {
            if ((nextTick <= heldUp.from || nextTick >= heldUp.to) && timeline.tick(out, nextTick))
                return false;
        }
        std::vector<qint16> samples(size_t(chunk.frames));
        for (qint64 i = 0; i < chunk.frames; ++i)
            samples[size_t(i)] = qint16(std::max<qint64>(0, chunk.from + i + 1));
        if (timeline.add(out, samples.data(), chunk.frames, arrival))
            return false;
    }
    if (timeline.complete(out, end))
        return false;
    tape = std::move(writer.tape);
    return true;
}

} // namespace

class TrackTimelineTest : public QObject
{
    Q_OBJECT

private slots:
    // Every frame captured after the start lands within 30 ms of its time,
    // nothing captured before it is kept, and the track is as long as the
    // recording, whatever the server's delivery.
    void placesAudioByTime_data()
    {
        QTest::addColumn<QString>("delivery");
        QTest::addColumn<qint64>("lost"); // frames of the recording allowed to go missing
        QTest::newRow("in time") << "in time" << 0LL;
        QTest::newRow("idle output, sound from 1 s on") << "idle start" << 0LL;
        QTest::newRow("burst of old audio at open") << "burst" << 0LL;
        QTest::newRow("nothing from 1 s to 2 s") << "gap" << 0LL;
        QTest::newRow("thread held up 400 ms") << "busy thread" << 0LL;
        QTest::newRow("source clock 1 % fast") << "fast source" << 60 * ms;
    }
    void placesAudioByTime()
    {
        QFETCH(QString, delivery);
        QFETCH(qint64, lost);
        const qint64 end = 3000 * ms;
        std::vector<Chunk> chunks;
        if (delivery == "in time") {
            steady(chunks, 0, end);
        } else if (delivery == "idle start") {
            steady(chunks, 1000 * ms, end);
        } else if (delivery == "burst") {
            chunks.push_back({-1000 * ms, 1000 * ms, 10 * ms});
            steady(chunks, 0, end);
        } else if (delivery == "gap") {
            steady(chunks, 0, 1000 * ms);
            steady(chunks, 2000 * ms, end);
        } else if (delivery == "busy thread") {
            steady(chunks, 0, end);
            for (Chunk &chunk : chunks) {
                if (chunk.arrival > 1000 * ms && chunk.arrival < 1400 * ms)
                    chunk.arrival = 1400 * ms; // all at once when the thread runs again
            }
        } else {
            // 101 frames of audio every 100 frames of time.
            for (qint64 at = 0; at < end; at += 20 * ms)
                chunks.push_back({at, 20 * ms, (at + 20 * ms) * 100 / 101 + 5 * ms});
        }

        // A held-up thread misses its ticks.
        std::vector<qint16> tape;
        const ClockSpan heldUp = delivery == "busy thread" ? ClockSpan{1000 * ms, 1400 * ms} : ClockSpan{0, 0};
        QVERIFY(record(chunks, end, tape, {}, heldUp));

        // Audio that arrived just before the stop may end a little after it.
        const qint64 length = qint64(tape.size());
        QVERIFY2(length >= end && length <= end + 20 * ms, qPrintable(QString::number(length)));
        qint64 kept = 0;
        qint64 worst = 0;
        for (qint64 at = 0; at < end; ++at) {
            if (const qint16 value = tape[size_t(at)]) {
                const qint64 captured = delivery == "fast source" ? (value - 1) * 100 / 101 : value - 1;
                worst = std::max(worst, std::abs(at - captured));
                ++kept;
            }
        }
        qint64 sent = 0;
        for (const Chunk &chunk : chunks)
            sent += std::max<qint64>(0, chunk.from + chunk.frames) - std::max<qint64>(0, chunk.from);
        QVERIFY2(worst <= 30 * ms, qPrintable(QStringLiteral("%1 ms off").arg(worst / ms)));
        QVERIFY2(kept >= sent - lost - 25 * ms && kept <= sent,
                 qPrintable(QStringLiteral("kept %1 of %2 frames").arg(kept).arg(sent)));
    }

    // Paused from 1 s to 2 s: nothing that sounded then is kept, however late
    // it arrives, and everything that sounded before or after is, each at
    // its place in the shortened track.
    void leavesPausesOutByWhenItSounded_data()
    {
        QTest::addColumn<qint64>("heldFrom"); // the capture thread held up from here
        QTest::addColumn<qint64>("heldTo");   // until here, then reading all that waited
        QTest::newRow("in time") << 0LL << 0LL;
        QTest::newRow("the pause's end read after the resume") << 1900 * ms << 2150 * ms;
        QTest::newRow("the pause's start read during it") << 900 * ms << 1100 * ms;
        QTest::newRow("held up through the whole pause") << 900 * ms << 2300 * ms;
    }
    void leavesPausesOutByWhenItSounded()
    {
        QFETCH(qint64, heldFrom);
        QFETCH(qint64, heldTo);
        const qint64 end = 3000 * ms;
        const ClockSpan pause{1000 * ms, 2000 * ms};
        std::vector<Chunk> chunks;
        steady(chunks, 0, end);
        for (Chunk &chunk : chunks) {
            if (chunk.arrival > heldFrom && chunk.arrival < heldTo)
                chunk.arrival = heldTo;
        }
        std::vector<qint16> tape;
        QVERIFY(record(chunks, end, tape, {pause}, {heldFrom, heldTo}));

        const qint64 length = qint64(tape.size());
        QVERIFY2(length >= 2000 * ms && length <= 2000 * ms + 20 * ms, qPrintable(QString::number(length)));
        qint64 kept = 0;
        qint64 worst = 0;
        for (qint64 at = 0; at < length; ++at) {
            if (const qint16 value = tape[size_t(at)]) {
                const qint64 captured = value - 1;
                QVERIFY2(captured < pause.from || captured >= pause.to,
                         qPrintable(QStringLiteral("%1 ms of the pause kept").arg(captured / ms)));
                worst = std::max(worst, std::abs(at - (captured < pause.from ? captured : captured - 1000 * ms)));
                ++kept;
            }
        }
        QVERIFY2(worst <= 30 * ms, qPrintable(QStringLiteral("%1 ms off").arg(worst / ms)));
        QVERIFY2(kept >= 2000 * ms - 25 * ms, qPrintable(QStringLiteral("kept %1 frames").arg(kept)));
    }

    // Time passes while paused and stopped only where the recording says.
    void clockLeavesPausesOut()
    {
        qint64 nanoseconds = 0;
        RecordingClock clock;
        QCOMPARE(clock.frames(rate), 0);
        clock.start([&] { return std::chrono::nanoseconds(nanoseconds); });
        nanoseconds = 1000000000;
        QCOMPARE(clock.frames(rate), rate);
        clock.setPaused(true);
        nanoseconds = 5000000000;
        QCOMPARE(clock.frames(rate), rate);
        clock.setPaused(false);
        nanoseconds = 5500000000;
        QCOMPARE(clock.frames(rate), rate * 3 / 2);
        // The running line keeps the pause, where it lay.
        std::vector<ClockSpan> pauses;
        QCOMPARE(clock.runningFrames(rate, pauses), rate * 11 / 2);
        QCOMPARE(pauses.size(), 1u);
        QCOMPARE(pauses[0].from, rate);
        QCOMPARE(pauses[0].to, rate * 5);
        clock.stop();
        clock.setPaused(false);
        nanoseconds = 9000000000;
        QCOMPARE(clock.frames(rate), rate * 3 / 2);
        QCOMPARE(clock.runningFrames(rate, pauses), rate * 11 / 2);
        QCOMPARE(pauses.size(), 1u);
    }
};

VELNOTE_TEST_CORE_MAIN(TrackTimelineTest)
#include "tst_track_timeline.moc"
